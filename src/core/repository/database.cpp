#include "repository/database.h"

#include "repository/fts_repository.h"
#include "repository/kept_indexes.h"
#include "repository/migrations.h"
#include "repository/tag_counts.h"
#include "repository/untagged_items.h"
#include "util/fault_injection.h"
#include "util/unicode.h"

#include <sqlite3.h>

#include <algorithm>

namespace tamsorel {

namespace {

// Prefers the connection's own message; with a null db or an empty message it falls back to
// SQLite's generic text for the code.
AppError db_error_from(sqlite3* db, int rc) {
    const char* msg = db ? sqlite3_errmsg(db) : nullptr;
    if (msg && *msg) return AppError::db(msg);
    const char* desc = sqlite3_errstr(rc);
    return AppError::db("Error code " + std::to_string(rc) + ": " +
                        (desc ? std::string(desc) : std::string("Unknown errod code")));
}

const char* storage_class_name(int type) {
    switch (type) {
    case SQLITE_NULL: return "Null";
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    default: return "Blob";
    }
}

}  // namespace

// 3.43.0 encodes as 3043000; the features are then proved by creating the table in a throwaway
// memory database.
Status check_sqlite_version() {
    if (sqlite3_libversion_number() < 3043000) {
        return AppError::db(std::string("SQLite 3.43 or later is required, found ") + sqlite3_libversion());
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // A failed open can still hand back a handle, so the error is read from it before it is
    // closed.
    if (rc != SQLITE_OK) {
        AppError e = db_error_from(db, rc);
        sqlite3_close_v2(db);
        return e;
    }
    char* err = nullptr;
    rc = sqlite3_exec(db,
                      "CREATE VIRTUAL TABLE t USING fts5(a, content='', contentless_delete=1, "
                      "tokenize='trigram');",
                      nullptr, nullptr, &err);
    // Stays success unless the create fails; err is freed either way, since sqlite3_free ignores
    // null.
    Status st;
    if (rc != SQLITE_OK) {
        st = AppError::db(std::string("SQLite lacks FTS5 trigram / contentless_delete: ") + (err ? err : ""));
    }
    sqlite3_free(err);
    sqlite3_close_v2(db);
    return st;
}

// ---- Row ----

AppError Row::type_error(int index) const {
    const char* name = sqlite3_column_name(stmt_, index);
    return AppError::db(std::string("Invalid column type ") + storage_class_name(sqlite3_column_type(stmt_, index)) +
                        " at index: " + std::to_string(index) + ", name: " + (name ? name : ""));
}

Result<std::string> Row::text(int index) const {
    TAM_ASSIGN(std::string_view view, text_view(index));
    return std::string(view);
}

Result<std::string_view> Row::text_view(int index) const {
    // The type is checked first because sqlite3_column_text would silently turn an INTEGER into
    // text; bytes is read after text so the length matches that text.
    if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) return type_error(index);
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    const int n = sqlite3_column_bytes(stmt_, index);
    return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
}

// No conversion: a REAL 1.0 or a TEXT '1' is a type error, not 1.
Result<int64_t> Row::i64(int index) const {
    if (sqlite3_column_type(stmt_, index) != SQLITE_INTEGER) return type_error(index);
    return static_cast<int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<double> Row::f64(int index) const {
    const int t = sqlite3_column_type(stmt_, index);
    if (t == SQLITE_FLOAT) return sqlite3_column_double(stmt_, index);
    if (t == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(stmt_, index));
    return type_error(index);
}

// Built on i64, so only INTEGER counts: 0 is false, while -1 and 2 are true.
Result<bool> Row::boolean(int index) const {
    TAM_ASSIGN(int64_t v, i64(index));
    return v != 0;
}

Result<std::optional<std::string>> Row::opt_text(int index) const {
    if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::optional<std::string>();
    TAM_ASSIGN(std::string v, text(index));
    return std::optional<std::string>(std::move(v));
}

Result<std::optional<int64_t>> Row::opt_i64(int index) const {
    if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::optional<int64_t>();
    TAM_ASSIGN(int64_t v, i64(index));
    return std::optional<int64_t>(v);
}

Result<std::optional<double>> Row::opt_f64(int index) const {
    if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::optional<double>();
    TAM_ASSIGN(double v, f64(index));
    return std::optional<double>(v);
}

// ---- Statement ----

Statement::~Statement() { release(); }

// A lent statement goes back to its cache instead of being finalised; clearing stmt_ makes a
// second release do nothing.
void Statement::release() {
    if (!stmt_) return;
    if (lender_) {
        lender_->give_back(stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
}

Statement::Statement(Statement&& o) noexcept : conn_(o.conn_), stmt_(o.stmt_), lender_(o.lender_) {
    o.stmt_ = nullptr;
}

// Releases what this one holds first, so a lent statement returns to its cache before the new one
// is taken over.
Statement& Statement::operator=(Statement&& o) noexcept {
    if (this != &o) {
        release();
        conn_ = o.conn_;
        stmt_ = o.stmt_;
        lender_ = o.lender_;
        o.stmt_ = nullptr;
    }
    return *this;
}

// ---- StatementCache ----

sqlite3_stmt* StatementCache::take(std::string_view sql) {
    // Taking removes the entry, so one statement is never lent to two users at once.
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->sql.size() != sql.size() || it->sql != sql) continue;
        sqlite3_stmt* stmt = it->stmt;
        entries_.erase(it);
        return stmt;
    }
    return nullptr;
}

// Only the raw pointer comes back to give_back, so this list keeps the SQL text that each lent
// statement belongs to.
void StatementCache::lend(std::string_view sql, sqlite3_stmt* stmt) { lent_.push_back({std::string(sql), stmt}); }

void StatementCache::give_back(sqlite3_stmt* stmt) {
    // Reset and cleared first, so a kept statement reaches its next user with no pending row or
    // old binding.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    auto lent = std::find_if(lent_.begin(), lent_.end(), [&](const Entry& e) { return e.stmt == stmt; });
    if (lent == lent_.end()) {  // not lent by this cache: nothing to keep it under
        sqlite3_finalize(stmt);
        return;
    }
    Entry entry = std::move(*lent);
    lent_.erase(lent);
    // A twin exists when the same text was prepared again while the first was out and one copy has
    // already come back; only one statement per text is kept.
    const bool twin_kept = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.sql == entry.sql; });
    if (twin_kept || capacity_ == 0) {
        sqlite3_finalize(stmt);
        return;
    }
    // The front entry, given back longest ago, makes room: with 96 kept, returning a new text
    // finalises the oldest and the count stays 96.
    if (entries_.size() >= capacity_) {
        sqlite3_finalize(entries_.front().stmt);
        entries_.erase(entries_.begin());
    }
    entries_.push_back(std::move(entry));
}

void StatementCache::clear() {
    for (const Entry& e : entries_) sqlite3_finalize(e.stmt);
    entries_.clear();
}

Status Statement::bind(int index, std::string_view value) {
    // An empty view may have no data pointer, which SQLite would bind as NULL.
    const char* data = value.data() ? value.data() : "";
    // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive the call.
    const int rc = sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) return conn_->error(rc);
    return {};
}

Status Statement::bind(int index, int64_t value) {
    const int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) return conn_->error(rc);
    return {};
}

Status Statement::bind(int index, double value) {
    const int rc = sqlite3_bind_double(stmt_, index, value);
    if (rc != SQLITE_OK) return conn_->error(rc);
    return {};
}

Status Statement::bind(int index, std::nullopt_t) {
    const int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) return conn_->error(rc);
    return {};
}

// Any other code, such as BUSY after the timeout or INTERRUPT from StopWhen, becomes a Db error.
Result<bool> Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return conn_->error(rc);
}

Status Statement::run() {
    for (;;) {
        TAM_ASSIGN(bool row, step());
        if (!row) return {};
    }
}

// ---- Connection ----

Connection::~Connection() {
    // Kept statements are finalised before the close; otherwise sqlite3_close_v2 would leave the
    // connection as a zombie until they were.
    cache_.clear();
    if (db_) sqlite3_close_v2(db_);
}

AppError Connection::error(int rc) const { return db_error_from(db_, rc); }

Result<sqlite3_stmt*> Connection::prepare_raw(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
    if (rc != SQLITE_OK) return error(rc);
    if (!stmt) return AppError::db("empty statement");
    // Anything after the first statement other than white space or semicolons rejects the text:
    // 'SELECT 1;' passes, while 'SELECT 1; SELECT 2' and a trailing comment fail.
    if (tail) {
        const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
        for (const char c : rest) {
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != ';') {
                sqlite3_finalize(stmt);
                return AppError::db("Multiple statements provided");
            }
        }
    }
    return stmt;
}

Result<Statement> Connection::prepare(std::string_view sql) {
    TAM_ASSIGN(sqlite3_stmt * stmt, prepare_raw(sql));
    return Statement(*this, stmt);
}

// A text whose statement is already lent is not found, so a nested use prepares a second one.
Result<Statement> Connection::cached(std::string_view sql) {
    sqlite3_stmt* stmt = cache_.take(sql);
    if (!stmt) {
        TAM_ASSIGN(stmt, prepare_raw(sql));
    }
    cache_.lend(sql, stmt);
    return Statement(*this, stmt, cache_);
}

// Each statement is prepared only after the one before it has run, so a later statement may use a
// table an earlier one created.
Status Connection::execute_script(std::string_view script) {
    const char* p = script.data();
    const char* end = p + script.size();
    while (p < end) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        const int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &stmt, &tail);
        if (rc != SQLITE_OK) return error(rc);
        if (!stmt) break;  // only white space or comments remain
        Statement st(*this, stmt);
        TAM_TRY(st.run());
        p = tail;
    }
    return {};
}

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int64_t Connection::changes() const { return sqlite3_changes64(db_); }
int64_t Connection::total_changes() const { return sqlite3_total_changes64(db_); }
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// data_version changes when another connection commits but not for this connection's own writes,
// which total_changes covers in recall.
Result<int64_t> Connection::data_version() {
    return query_one<int64_t>("PRAGMA data_version", [](const Row& r) { return r.i64(0); });
}

Result<std::optional<int64_t>> Connection::recall(std::string_view key) {
    for (const auto& r : remembered_) {
        if (r.key != key) continue;
        // For example, a value remembered at total_changes 10 is stale after one insert here makes
        // it 11, and recall gives nullopt.
        if (r.changes != total_changes()) return std::optional<int64_t>();
        TAM_ASSIGN(int64_t version, data_version());
        if (r.data_version != version) return std::optional<int64_t>();
        return std::optional<int64_t>(r.value);
    }
    return std::optional<int64_t>();
}

Status Connection::remember(std::string_view key, int64_t value) {
    TAM_ASSIGN(int64_t version, data_version());
    Remembered fresh{std::string(key), value, total_changes(), version};
    for (auto& r : remembered_) {
        if (r.key == key) {
            r = std::move(fresh);
            return {};
        }
    }
    remembered_.push_back(std::move(fresh));
    return {};
}

// ---- StopWhen ----

StopWhen::StopWhen(Connection& conn, std::function<bool()> stop) : conn_(conn), stop_(std::move(stop)) {
    // SQLite keeps this object's address, so the object must stay put while registered; the
    // destructor removes the handler.
    sqlite3_progress_handler(conn_.raw(), 1000, &StopWhen::check, this);
}

StopWhen::~StopWhen() { sqlite3_progress_handler(conn_.raw(), 0, nullptr, nullptr); }

int StopWhen::check(void* self) {
    auto* me = static_cast<StopWhen*>(self);
    // Once stop_ answers true it is not asked again, and every later check keeps interrupting
    // until the object goes.
    if (!me->stopped_ && me->stop_ && me->stop_()) me->stopped_ = true;
    return me->stopped_ ? 1 : 0;
}

// ---- open_database ----

Result<std::unique_ptr<Connection>> open_database(const std::filesystem::path& path, KeptIndexBuild kept_indexes) {
    const std::string& text = path.native();
    // SQLite takes the path as a C string, so an embedded NUL would cut it short.
    if (has_nul(text) || !is_valid_utf8(text)) {
        return AppError::db("the database path is not valid UTF-8 text without NUL: " + to_valid_utf8(text));
    }
    sqlite3* raw = nullptr;
    // No SQLITE_OPEN_URI: a library path must never be read as a URI (a "file:...?mode=memory"
    // folder would silently keep its database in memory).
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(text.c_str(), &raw, flags, nullptr);
    if (rc != SQLITE_OK) {
        AppError e = db_error_from(raw, rc);
        sqlite3_close_v2(raw);
        return e;
    }
    // Made right after the open so that every early return below closes the handle through the
    // destructor.
    auto conn = std::make_unique<Connection>(raw);
    sqlite3_extended_result_codes(raw, 1);
    int brc = sqlite3_busy_timeout(raw, 5000);
    if (brc != SQLITE_OK) return conn->error(brc);
    {
        TAM_ASSIGN(Statement st, conn->prepare("PRAGMA journal_mode='WAL'"));
        TAM_TRY(st.run());
    }
    if (int injected = injected_errno(FaultPoint::DatabaseSetUp)) return AppError::io_errno(injected);
    // With the write-ahead log, NORMAL syncs at checkpoints instead of at every commit: a crash
    // never corrupts the database, and an import no longer waits for the disk once per file.
    TAM_TRY(conn->execute("PRAGMA synchronous=NORMAL"));
    TAM_TRY(conn->execute("PRAGMA foreign_keys='ON'"));
    // The tag list joins every item-tag row to its item; with SQLite's 2 MB default page cache
    // that is seconds on a large library, with 64 MB it stays a fraction of a second.
    TAM_TRY(conn->execute("PRAGMA cache_size=-65536"));
    brc = sqlite3_busy_timeout(raw, 5000);
    if (brc != SQLITE_OK) return conn->error(brc);
    // The first failing step returns, and the connection then closes with its unique_ptr.
    TAM_TRY(migrate(*conn));
    TAM_TRY(install_tag_counts(*conn));
    TAM_TRY(install_untagged_items(*conn));
    TAM_TRY(install_fts_digests(*conn));
    if (kept_indexes == KeptIndexBuild::AtOpen) TAM_TRY(install_kept_indexes(*conn));
    TAM_TRY(resume_fts_automerge(*conn));
    return conn;
}

Status limit_page_cache(Connection& conn, int kib) {
    // A negative cache_size counts KiB: 8192 gives cache_size=-8192, about 8 MiB; widening before
    // negating keeps INT_MIN from overflowing.
    TAM_TRY(conn.execute("PRAGMA cache_size=" + std::to_string(-int64_t(kib))));
    return {};
}

// ---- Database ----

void Database::close() {
    // The lock waits for any work inside with_connection or with_transaction before the connection
    // is destroyed.
    std::lock_guard lock(mutex_);
    conn_.reset();
}

namespace db_detail {

Status begin_deferred(Connection& conn) {
    TAM_TRY(conn.execute("BEGIN DEFERRED"));
    return {};
}

void rollback_quietly(Connection& conn) {
    // ROLLBACK outside a transaction fails, and SQLite may already have rolled back after some
    // errors.
    if (conn.in_transaction()) {
        (void)conn.execute("ROLLBACK");
    }
}

Status commit_or_rollback(Connection& conn) {
    // A failed COMMIT can leave the transaction open, hence the ROLLBACK; the COMMIT's error is
    // returned, not the rollback's.
    auto r = conn.execute("COMMIT");
    rollback_quietly(conn);
    if (!r.ok()) return std::move(r).error();
    return {};
}

AppError closed_error() { return AppError::db("database is closed"); }

}  // namespace db_detail

}  // namespace tamsorel
