#pragma once
// The SQLite connection of an open library and the two ways of running statements on it:
// `with_connection` (under the database lock) and `with_transaction` (under the lock, inside
// one deferred transaction that is rolled back when the work fails before its commit).
//
// The statements run through `execute` and the `query_*` helpers are prepared once per
// connection and kept in its statement cache (see StatementCache); `prepare` gives a statement
// of the caller's own, finalised when it goes out of scope. Values are always bound, never
// formatted into SQL. Database failures are AppError::Db with
// SQLite's message, "Query returned no rows" for a statement that had to give a row, and
// "Invalid column type {} at index: {}, name: {}" for a stored value of the wrong type.

#include "error/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tamsorel {

// The Db text of a missing row.
inline constexpr std::string_view kNoRowsText = "Query returned no rows";

// Fails unless the linked SQLite is 3.43 or later and can create an FTS5 trigram table with
// contentless_delete (checked in a memory database). The program calls it once at start.
Status check_sqlite_version();

class Connection;
class StatementCache;

// One row of a stepped statement; column readers with strict storage classes:
// text fields take TEXT only, integer fields INTEGER only, optional fields also NULL, and an
// optional float takes REAL or INTEGER. Anything else is
// Db "Invalid column type <Null|Integer|Real|Text|Blob> at index: <i>, name: <column name>".
class Row {
public:
    explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
    Result<std::string> text(int index) const;
    // The same text without a copy: valid until the statement steps again or is reset.
    Result<std::string_view> text_view(int index) const;
    Result<int64_t> i64(int index) const;
    Result<double> f64(int index) const;  // REAL or INTEGER
    Result<bool> boolean(int index) const;  // INTEGER: 0 false, any other true
    Result<std::optional<std::string>> opt_text(int index) const;
    Result<std::optional<int64_t>> opt_i64(int index) const;
    Result<std::optional<double>> opt_f64(int index) const;  // NULL, REAL or INTEGER

private:
    AppError type_error(int index) const;
    sqlite3_stmt* stmt_;
};

// A prepared statement, finalised when it goes out of scope, or, when it was lent by the
// connection's statement cache, reset, cleared of its bindings and given back. Parameters are
// numbered from 1.
class Statement {
public:
    Statement() = default;
    Statement(Connection& conn, sqlite3_stmt* stmt) : conn_(&conn), stmt_(stmt) {}
    Statement(Connection& conn, sqlite3_stmt* stmt, StatementCache& lender)
        : conn_(&conn), stmt_(stmt), lender_(&lender) {}
    ~Statement();
    Statement(Statement&& o) noexcept;
    Statement& operator=(Statement&& o) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Status bind(int index, std::string_view value);
    Status bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Status bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Status bind(int index, int64_t value);
    Status bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
    Status bind(int index, double value);
    Status bind(int index, std::nullopt_t);
    template <class T>
    Status bind(int index, const std::optional<T>& value) {
        if (!value) return bind(index, std::nullopt);
        return bind(index, *value);
    }
    // Binds the arguments to ?1, ?2, ... in order.
    template <class... Args>
    Status bind_all(const Args&... args) {
        Status st;
        if constexpr (sizeof...(Args) > 0) {
            int index = 0;
            auto one = [&](const auto& a) {
                if (st.ok()) st = bind(++index, a);
            };
            (one(args), ...);
        }
        return st;
    }

    // Steps once: true with a row available through row(), false at the end.
    Result<bool> step();
    // Steps to the end (rows, if any, are passed over).
    Status run();
    Row row() const { return Row(stmt_); }
    sqlite3_stmt* raw() const { return stmt_; }

private:
    void release();
    Connection* conn_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    StatementCache* lender_ = nullptr;  // set for a statement the cache lent
};

// The prepared statements of one connection, by their SQL text, at most `capacity` of them (the
// one used longest ago is finalised to make room). A statement is lent to one user at a time:
// asking for a text whose statement is out prepares another one, which is kept when it comes
// back only if the first has not come back meanwhile. Every statement is finalised by `clear`
// or when the cache goes, before its connection closes.
class StatementCache {
public:
    explicit StatementCache(std::size_t capacity) : capacity_(capacity) {}
    ~StatementCache() { clear(); }
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    // The kept statement of `sql` (taken out of the cache), or nullptr.
    sqlite3_stmt* take(std::string_view sql);
    // Records `stmt` as lent out for `sql`.
    void lend(std::string_view sql, sqlite3_stmt* stmt);
    // Takes back a lent statement: reset, its bindings cleared, kept under its text.
    void give_back(sqlite3_stmt* stmt);
    // Finalises every kept statement (those lent out are finalised when they come back).
    void clear();
    std::size_t size() const { return entries_.size(); }

private:
    struct Entry {
        std::string sql;
        sqlite3_stmt* stmt;
    };
    std::size_t capacity_;
    std::vector<Entry> entries_;  // the one used last at the back
    std::vector<Entry> lent_;
};

// One SQLite connection. Not thread-safe: used only under its Database's lock.
class Connection {
public:
    explicit Connection(sqlite3* db) : db_(db), cache_(kCachedStatements) {}
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Statements kept by the cache: the bulk changes and the hot paths use a few dozen texts.
    static constexpr std::size_t kCachedStatements = 96;

    // Prepares one statement (the whole text must be one statement), the caller's own.
    Result<Statement> prepare(std::string_view sql);
    // The statement of `sql` lent by the connection's cache (prepared on its first use): reset
    // and with no bindings when it is lent, given back when the Statement goes.
    Result<Statement> cached(std::string_view sql);
    // Prepares (once, see `cached`), binds ?1.. to `args`, steps to the end; the number of rows
    // changed.
    template <class... Args>
    Result<int64_t> execute(std::string_view sql, const Args&... args) {
        TAM_ASSIGN(Statement st, cached(sql));
        TAM_TRY(st.bind_all(args...));
        TAM_TRY(st.run());
        return changes();
    }
    // Runs every statement of `script` one after another (no parameters).
    Status execute_script(std::string_view script);

    // Runs `sql` with `args` and reads the first row with `reader(const Row&) -> Result<T>`;
    // nullopt when there is no row.
    template <class T, class Reader, class... Args>
    Result<std::optional<T>> query_optional(std::string_view sql, Reader&& reader, const Args&... args) {
        TAM_ASSIGN(Statement st, cached(sql));
        TAM_TRY(st.bind_all(args...));
        TAM_ASSIGN(bool has_row, st.step());
        if (!has_row) return std::optional<T>();
        TAM_ASSIGN(T value, reader(st.row()));
        return std::optional<T>(std::move(value));
    }
    // Runs `sql` with `args` and reads every row with `reader`, in order (see collect_rows).
    template <class T, class Reader, class... Args>
    Result<std::vector<T>> query_all(std::string_view sql, Reader&& reader, const Args&... args);
    // As query_optional, but no row is Db "Query returned no rows".
    template <class T, class Reader, class... Args>
    Result<T> query_one(std::string_view sql, Reader&& reader, const Args&... args) {
        TAM_ASSIGN(std::optional<T> value, query_optional<T>(sql, std::forward<Reader>(reader), args...));
        if (!value) return AppError::db(std::string(kNoRowsText));
        return std::move(*value);
    }

    int64_t last_insert_rowid() const;
    int64_t changes() const;
    // Rows changed by every statement since the connection was opened, the statements that
    // virtual tables run for themselves included.
    int64_t total_changes() const;
    // True while a transaction is open (the connection is not in autocommit mode).
    bool in_transaction() const;
    // The Db error of the connection's last failure with result code `rc`.
    AppError error(int rc) const;
    sqlite3* raw() const { return db_; }
    // The number of statements the cache keeps now.
    std::size_t cached_statements() const { return cache_.size(); }

    // A number a caller worked out from the database, kept under `key` until the database
    // changes (a change through this connection, or a commit through another): nullopt when
    // there is none or it may be stale.
    Result<std::optional<int64_t>> recall(std::string_view key);
    Status remember(std::string_view key, int64_t value);

private:
    struct Remembered {
        std::string key;
        int64_t value = 0;
        int64_t changes = 0;
        int64_t data_version = 0;
    };
    Result<int64_t> data_version();
    Result<sqlite3_stmt*> prepare_raw(std::string_view sql);
    sqlite3* db_;
    StatementCache cache_;  // cleared by the destructor before the connection closes
    std::vector<Remembered> remembered_;
};

// While it lives, `stop` is asked every thousand virtual machine steps of the connection's
// statements; once it answers true the running statement ends with SQLITE_INTERRUPT (a Db
// error) and `stopped()` is true. For long reads that give way to other work.
class StopWhen {
public:
    StopWhen(Connection& conn, std::function<bool()> stop);
    ~StopWhen();
    StopWhen(const StopWhen&) = delete;
    StopWhen& operator=(const StopWhen&) = delete;
    bool stopped() const { return stopped_; }

private:
    static int check(void* self);
    Connection& conn_;
    std::function<bool()> stop_;
    bool stopped_ = false;
};

// Steps a prepared (and bound) statement to its end, reading each row with
// `reader(const Row&) -> Result<T>`; the first row that fails to read ends it with that error.
template <class T, class Reader>
Result<std::vector<T>> collect_rows(Statement& stmt, Reader&& reader) {
    std::vector<T> out;
    for (;;) {
        TAM_ASSIGN(bool has_row, stmt.step());
        if (!has_row) break;
        TAM_ASSIGN(T value, reader(stmt.row()));
        out.push_back(std::move(value));
    }
    return out;
}

template <class T, class Reader, class... Args>
Result<std::vector<T>> Connection::query_all(std::string_view sql, Reader&& reader, const Args&... args) {
    TAM_ASSIGN(Statement st, cached(sql));
    TAM_TRY(st.bind_all(args...));
    return collect_rows<T>(st, std::forward<Reader>(reader));
}

// Whether the open makes the kept indexes that a database lacks (kept_indexes.h) before it
// returns, or leaves them to the caller, who makes them after the open, one at a time, while the
// library is in use (the program's own open of a library: building them takes seconds on a
// large library made before them).
enum class KeptIndexBuild { AtOpen, Later };

// Opens the database file of a library and brings its schema to the current version
// (see migrations.h). Settings: read-write, created when missing, no URI file names, no
// SQLite mutex (the Database lock serialises use), extended result codes, busy timeout 5 s,
// journal_mode WAL, foreign keys on. Any failure after the open closes the connection.
// A path that is not UTF-8 or holds NUL: Db.
Result<std::unique_ptr<Connection>> open_database(const std::filesystem::path& path,
                                                  KeptIndexBuild kept_indexes = KeptIndexBuild::AtOpen);

// Caps the connection's page cache at `kib` KiB instead of the 64 MiB it opens with: for a
// program that writes a library from one end to the other (the migration tool), whose own
// memory would otherwise grow with the library up to that size.
Status limit_page_cache(Connection& conn, int kib);

// The connection behind its own lock. `close()` closes the connection early (further use
// fails with Db "database is closed").
class Database {
public:
    explicit Database(std::unique_ptr<Connection> conn) : conn_(std::move(conn)) {}
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void close();

    template <class F> friend auto with_connection(Database& db, F&& work)
        -> std::invoke_result_t<F, Connection&>;
    template <class F> friend auto with_transaction(Database& db, F&& work)
        -> std::invoke_result_t<F, Connection&>;

private:
    std::mutex mutex_;
    std::unique_ptr<Connection> conn_;
};

namespace db_detail {
Status begin_deferred(Connection& conn);
Status commit_or_rollback(Connection& conn);  // COMMIT; then ROLLBACK if still open
void rollback_quietly(Connection& conn);      // ROLLBACK if a transaction is open, errors ignored
AppError closed_error();
}  // namespace db_detail

// Runs `work(Connection&) -> Result<T>/Status` under the lock, without a transaction.
template <class F>
auto with_connection(Database& db, F&& work) -> std::invoke_result_t<F, Connection&> {
    std::lock_guard lock(db.mutex_);
    if (!db.conn_) return db_detail::closed_error();
    return work(*db.conn_);
}

// Runs `work(Connection&) -> Result<T>/Status` under the lock inside "BEGIN DEFERRED" ...
// "COMMIT". A failed work (or an exception, which is then rethrown) rolls back; a failed
// commit is rolled back and its error returned.
template <class F>
auto with_transaction(Database& db, F&& work) -> std::invoke_result_t<F, Connection&> {
    std::lock_guard lock(db.mutex_);
    if (!db.conn_) return db_detail::closed_error();
    Connection& conn = *db.conn_;
    TAM_TRY(db_detail::begin_deferred(conn));
    struct Guard {
        Connection& c;
        bool armed = true;
        ~Guard() { if (armed) db_detail::rollback_quietly(c); }
    } guard{conn};
    auto result = work(conn);
    guard.armed = false;
    if (!result.ok()) {
        db_detail::rollback_quietly(conn);
        return result;
    }
    TAM_TRY(db_detail::commit_or_rollback(conn));
    return result;
}

}  // namespace tamsorel
