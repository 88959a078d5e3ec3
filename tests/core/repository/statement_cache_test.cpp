/*
 * Checks the connection's cache of prepared statements, which is keyed by SQL text. Each test
 * opens a fresh database file in a temporary directory, holding a table t with the rows 1, 2 and
 * 3. The tests check that a returned statement is reused for the same text, comes back reset and
 * with its bindings cleared, and is handed out as a second statement while the first is still
 * lent. They also check that the cache stays within its capacity, that refused texts and failed
 * steps leave nothing behind, and that kept statements follow schema changes. The last test checks
 * that remembered numbers are dropped once the database changes. `live_statements` counts the
 * connection's unfinalised statements, so leaks show up as a change in that count.
 */
#include "repository/database.h"

#include "store_fixture.h"

#include <sqlite3.h>

#include <string>

namespace tamsorel::store_test {
namespace {

class StatementCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = open_database(dir / "cache.db");
        ASSERT_TRUE(opened.ok()) << opened.error().text();
        conn = std::move(opened).value();
        // SetUp asserts here only end SetUp itself, so the tests below rely on this table and its
        // three rows existing.
        ASSERT_TRUE(conn->execute("CREATE TABLE t (n INTEGER)").ok());
        ASSERT_TRUE(conn->execute("INSERT INTO t VALUES (1), (2), (3)").ok());
    }
    // Statements of the connection not yet finalised.
    int live_statements() const {
        int n = 0;
        // The count includes statements the cache keeps, so tests compare it before and after a
        // step rather than against a fixed number.
        for (sqlite3_stmt* s = sqlite3_next_stmt(conn->raw(), nullptr); s; s = sqlite3_next_stmt(conn->raw(), s)) ++n;
        return n;
    }

    // Members are destroyed in reverse order, so `conn` closes before the temporary directory goes
    // away.
    testing::TempDir dir;
    std::unique_ptr<Connection> conn;
};

TEST_F(StatementCacheTest, TheSameTextIsPreparedOnceAndLentResetWithoutItsBindings) {
    // `?1 IS NULL` reads 0 while 7 is bound to it and 1 once the binding has been cleared.
    constexpr std::string_view sql = "SELECT ?1 IS NULL, ?2";
    sqlite3_stmt* first = nullptr;
    {
        // The inner scope ends the lease, so the statement is back in the cache before the same
        // text is asked for again.
        auto st = conn->cached(sql);
        ASSERT_TRUE(st.ok());
        first = st.value().raw();
        ASSERT_TRUE(st.value().bind_all(int64_t{7}, "bound").ok());
        ASSERT_TRUE(st.value().step().value());
        EXPECT_EQ(st.value().row().i64(0).value(), 0);
    }
    auto again = conn->cached(sql);
    ASSERT_TRUE(again.ok());
    // Comparing raw pointers shows that the second lease got the very same sqlite3_stmt.
    EXPECT_EQ(again.value().raw(), first) << "prepared again instead of reused";
    // The values bound by the last user are gone: an unbound parameter reads as NULL.
    ASSERT_TRUE(again.value().step().value());
    EXPECT_EQ(again.value().row().i64(0).value(), 1);
    EXPECT_EQ(sqlite3_column_type(again.value().raw(), 1), SQLITE_NULL);
}

TEST_F(StatementCacheTest, AStatementLeftMidwayStartsAgainFromItsFirstRow) {
    constexpr std::string_view sql = "SELECT n FROM t ORDER BY n";
    // The helpers stop after the first row; the statement goes back with rows still to read.
    for (int round = 0; round < 3; ++round) {
        // query_one reads only the first row (1), leaving 2 and 3 unread in the statement it
        // returns.
        auto first = conn->query_one<int64_t>(sql, [](const Row& r) { return r.i64(0); });
        ASSERT_TRUE(first.ok());
        EXPECT_EQ(first.value(), 1) << "round " << round;
        // A statement left midway would keep a read open; back in the cache it holds nothing.
        EXPECT_FALSE(conn->in_transaction());
        auto pending = conn->cached(sql);
        ASSERT_TRUE(pending.ok());
        // A busy value of 0 means the leased statement is reset and would start again at row 1.
        EXPECT_EQ(sqlite3_stmt_busy(pending.value().raw()), 0);
    }
    // After three rounds of partial reads, a full read still yields every row in order.
    auto all = conn->query_all<int64_t>(sql, [](const Row& r) { return r.i64(0); });
    EXPECT_EQ(all.value(), (std::vector<int64_t>{1, 2, 3}));
}

TEST_F(StatementCacheTest, TwoUsersOfOneTextAtOnceEachGetTheirOwnStatement) {
    constexpr std::string_view sql = "SELECT n FROM t WHERE n >= ?1 ORDER BY n";
    {
    auto outer = conn->cached(sql);
    ASSERT_TRUE(outer.ok());
    // The outer statement is bound to 2, so its first row is 2. The inner query binds 1 and must
    // still see all three rows.
    ASSERT_TRUE(outer.value().bind(1, int64_t{2}).ok());
    ASSERT_TRUE(outer.value().step().value());
    {
        // Asked again while the first is out (a helper called while a statement is stepped).
        auto inner = conn->query_all<int64_t>(sql, [](const Row& r) { return r.i64(0); }, int64_t{1});
        ASSERT_TRUE(inner.ok());
        EXPECT_EQ(inner.value(), (std::vector<int64_t>{1, 2, 3}));
    }
    // The outer statement was not disturbed.
    EXPECT_EQ(outer.value().row().i64(0).value(), 2);
    ASSERT_TRUE(outer.value().step().value());
    EXPECT_EQ(outer.value().row().i64(0).value(), 3);
    }  // gives the outer one back
    // One of the two is kept, the other finalised.
    const int before = live_statements();
    ASSERT_TRUE(conn->query_all<int64_t>(sql, [](const Row& r) { return r.i64(0); }, int64_t{3}).ok());
    EXPECT_EQ(live_statements(), before);
}

TEST_F(StatementCacheTest, KeepsAtMostItsCapacityAndFailuresLeaveNothingBehind) {
    const int before = live_statements();
    // Each text differs by its number, so every iteration prepares a new statement and pushes
    // older ones out once capacity is reached.
    for (std::size_t i = 0; i < Connection::kCachedStatements + 20; ++i) {
        const std::string sql = "SELECT " + std::to_string(i);
        ASSERT_TRUE(conn->query_one<int64_t>(sql, [](const Row& r) { return r.i64(0); }).ok());
    }
    EXPECT_EQ(conn->cached_statements(), Connection::kCachedStatements);
    // Live statements may grow by at most the capacity, so statements pushed out of the cache must
    // have been finalised.
    EXPECT_LE(live_statements(), before + static_cast<int>(Connection::kCachedStatements));

    // Text that is not one statement is refused and prepares nothing that stays.
    const int kept = live_statements();
    struct Case { const char* sql; const char* error; };
    // The error texts must match exactly, whether they come from the cache's own checks or from
    // SQLite's parser.
    const Case cases[] = {
        {"SELECT 1; SELECT 2", "Multiple statements provided"},
        {"   ", "empty statement"},
        {"SELECT FROM", "near \"FROM\": syntax error"},
    };
    for (const auto& c : cases) {
        auto r = conn->cached(c.sql);
        ASSERT_FALSE(r.ok()) << c.sql;
        EXPECT_EQ(r.error().text(), c.error);
    }
    // An equal count shows that every refused text was finalised, or never prepared at all.
    EXPECT_EQ(live_statements(), kept);

    // A failed step (a constraint) gives the statement back usable.
    ASSERT_TRUE(conn->execute("CREATE UNIQUE INDEX t_n ON t(n)").ok());
    constexpr std::string_view insert = "INSERT INTO t VALUES (?1)";
    // The value 1 duplicates an existing row, so the unique index rejects it. The next insert uses
    // the same text and must succeed, then the count is the three rows plus 4.
    EXPECT_FALSE(conn->execute(insert, int64_t{1}).ok());
    EXPECT_TRUE(conn->execute(insert, int64_t{4}).ok());
    EXPECT_EQ(conn->query_one<int64_t>("SELECT COUNT(*) FROM t", [](const Row& r) { return r.i64(0); }).value(), 4);
}

TEST_F(StatementCacheTest, AKeptStatementFollowsAChangedSchema) {
    constexpr std::string_view sql = "SELECT * FROM t ORDER BY 1 LIMIT 1";
    // The lambda returns the column count, so it uses EXPECT rather than ASSERT, which needs a
    // void function.
    auto read_columns = [&] {
        auto st = conn->cached(sql);
        EXPECT_TRUE(st.ok());
        EXPECT_TRUE(st.value().step().value());
        return sqlite3_column_count(st.value().raw());
    };
    EXPECT_EQ(read_columns(), 1);
    ASSERT_TRUE(conn->execute("ALTER TABLE t ADD COLUMN label TEXT").ok());
    // Two columns after ALTER TABLE show that the kept statement picked up the new schema.
    EXPECT_EQ(read_columns(), 2);
}

TEST_F(StatementCacheTest, ARememberedNumberLastsUntilTheDatabaseChanges) {
    // `.value()` unwraps the Result; what remains is an optional that is empty when nothing is
    // remembered.
    auto recalled = [&] { return conn->recall("n").value(); };
    EXPECT_EQ(recalled(), std::nullopt);
    ASSERT_TRUE(conn->remember("n", 7).ok());
    ASSERT_TRUE(conn->query_one<int64_t>("SELECT COUNT(*) FROM t", [](const Row& r) { return r.i64(0); }).ok());
    EXPECT_EQ(recalled(), std::optional<int64_t>(7)) << "a read changes nothing";

    ASSERT_TRUE(conn->execute("DELETE FROM t WHERE n = 1").ok());
    EXPECT_EQ(recalled(), std::nullopt) << "a change through this connection";

    ASSERT_TRUE(conn->remember("n", 8).ok());
    // A second connection on the same file commits a row, and the first connection's remembered 8
    // must still be dropped.
    auto other = open_database(dir / "cache.db");
    ASSERT_TRUE(other.ok()) << other.error().text();
    ASSERT_TRUE((*other)->execute("INSERT INTO t VALUES (4)").ok());
    EXPECT_EQ(recalled(), std::nullopt) << "a commit through another connection";
}

}  // namespace
}  // namespace tamsorel::store_test
