/*
 * Checks how a library database is opened and how its transactions behave. A fresh library must
 * hold exactly the schema script, plus the indexes and triggers made beside it, version-one meta
 * rows, foreign keys and WAL. On reopen, the stored schema version decides whether the open is
 * refused or accepted, or whether the script runs again. Kept indexes are remade at open and an
 * earlier version's order indexes are replaced, with progress reported. Failed scripts and failed
 * work leave nothing behind, bad paths and files are refused, and row readers reject values of the
 * wrong storage class. The Schema and Transactions tests use the LibraryTest fixture's `lib`,
 * while the SchemaVersion and OpenDatabase tests open files in their own temporary directories.
 */
#include "repository/migrations.h"
#include "repository/kept_indexes.h"

#include "store_fixture.h"

#include <sqlite3.h>

#include <stdexcept>
#include <vector>

namespace tamsorel::store_test {
namespace {

// The CREATE statements of the script, as SQLite keeps them in sqlite_master (text from CREATE
// to the end of the statement, comments before it and the semicolon left out).
std::vector<std::string> script_statements() {
    // Each element is one statement as sqlite_master stores it, so it can be compared string for
    // string with the stored sql column.
    std::vector<std::string> out;
    std::string_view s = SCHEMA_V1;
    std::size_t pos = 0;
    while (true) {
        // A statement is taken to begin at the next "CREATE", so any text between statements, such
        // as a leading comment, is skipped.
        const auto start = s.find("CREATE", pos);
        if (start == std::string_view::npos) break;
        // The length end - start stops just before the semicolon, which sqlite_master does not
        // keep.
        const auto end = s.find(';', start);
        out.emplace_back(s.substr(start, end - start));
        // The scan resumes after the semicolon, so the next find lands on the following statement.
        pos = end + 1;
    }
    return out;
}

// The entries of that name in the schema (0 or 1).
int64_t schema_entries(Connection& conn, std::string_view name) {
    // COUNT(*) always yields exactly one row, so query_one has a row to read; the name is bound as
    // ?1 rather than spliced into the SQL.
    return conn
        .query_one<int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name = ?1", [](const Row& r) { return r.i64(0); },
                            name)
        .value();
}

// Each Schema test reads the database of the fixture's library through lib->db.
class Schema : public LibraryTest {};

TEST_F(Schema, FreshDatabaseHoldsExactlyTheScriptAndVersionOne) {
    // Every statement of the script is in sqlite_master word for word, in script order.
    std::vector<std::string> stored;
    auto st = with_connection(lib->db, [&](Connection& c) -> Status {
        // AND binds tighter than OR, so the final OR clause stands on its own and puts
        // items_fts_map back after the NOT LIKE 'items_fts_%' filter drops it. The excluded names
        // are the objects made outside the script text. sqlite_autoindex entries have NULL sql, so
        // they drop out through the sql IS NOT NULL test. ORDER BY rowid lists the objects in
        // creation order, which is what makes the comparison check script order.
        TAM_ASSIGN(Statement q, c.prepare("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND name <> 'meta' "
                                          "AND name NOT LIKE 'items_fts_%' AND name NOT LIKE 'tag_live_counts%' "
                                          "AND name NOT LIKE 'untagged_items%' AND name <> 'idx_tags_order' "
                                          "AND name <> 'idx_items_trashed' AND name NOT LIKE 'items_by_%' "
                                          "AND name NOT LIKE 'trashed_items_by_%' "
                                          "AND name NOT IN ('idx_items_imported', 'idx_items_created') "
                                          "OR name = 'items_fts_map' ORDER BY rowid"));
        // step() gives true while a row is ready and false once the statement is done; a failing
        // step returns early through TAM_ASSIGN.
        for (;;) {
            TAM_ASSIGN(bool row, q.step());
            if (!row) break;
            TAM_ASSIGN(std::string text, q.row().text(0));
            stored.push_back(text);
        }
        return {};
    });
    ASSERT_TRUE(st.ok()) << st.error().text();
    // The live items' import and creation orders are made again at open with the times a range
    // may be asked of.
    std::vector<std::string> script;
    // rfind(prefix, 0) == 0 is a starts-with test; the trailing space in each prefix keeps a
    // longer index name from matching.
    for (const auto& statement : script_statements()) {
        if (statement.rfind("CREATE INDEX idx_items_imported ", 0) == 0 ||
            statement.rfind("CREATE INDEX idx_items_created ", 0) == 0) {
            continue;
        }
        script.push_back(statement);
    }
    EXPECT_EQ(stored, script);
    auto remade = with_connection(lib->db, [](Connection& c) {
        return c.query_all<std::string>("SELECT sql FROM sqlite_master WHERE name IN ('idx_items_imported', "
                                        "'idx_items_created') ORDER BY name",
                                        [](const Row& r) { return r.text(0); });
    });
    ASSERT_TRUE(remade.ok()) << remade.error().text();
    // ORDER BY name puts idx_items_created before idx_items_imported. Both are partial indexes
    // over live items only, unlike the definitions in the script.
    EXPECT_EQ(*remade, (std::vector<std::string>{
                           "CREATE INDEX idx_items_created ON items(created_at, modified_at) WHERE trashed_at IS NULL",
                           "CREATE INDEX idx_items_imported ON items(imported_at, created_at, modified_at) WHERE "
                           "trashed_at IS NULL"}));

    // The objects, by kind and name (shadow tables of the contentless full-text table included,
    // and no content table).
    std::vector<std::string> objects;
    auto st2 = with_connection(lib->db, [&](Connection& c) -> Status {
        // ORDER BY type, name groups the list as index, then table, then trigger, alphabetically
        // within each kind, which is the order of the expected list below.
        TAM_ASSIGN(Statement q, c.prepare("SELECT type || ' ' || name FROM sqlite_master ORDER BY type, name"));
        for (;;) {
            TAM_ASSIGN(bool row, q.step());
            if (!row) break;
            TAM_ASSIGN(std::string t, q.row().text(0));
            objects.push_back(t);
        }
        return {};
    });
    ASSERT_TRUE(st2.ok());
    // The sqlite_autoindex_* entries come from UNIQUE or non-integer PRIMARY KEY constraints.
    // smart_filters, tag_groups and tags each have two such constraints, hence the _1 and _2
    // entries. items_fts_config, items_fts_data, items_fts_docsize and items_fts_idx are the
    // full-text table's shadow tables.
    const std::vector<std::string> expected = {
        "index idx_item_links_to", "index idx_item_tags_tag", "index idx_items_created",
        "index idx_items_hash", "index idx_items_imported", "index idx_items_kind", "index idx_items_trashed",
        "index idx_tags_order", "index items_by_modified", "index items_by_name", "index items_by_size",
        "index sqlite_autoindex_item_links_1", "index sqlite_autoindex_item_tags_1",
        "index sqlite_autoindex_items_1", "index sqlite_autoindex_items_fts_map_1",
        "index sqlite_autoindex_meta_1", "index sqlite_autoindex_smart_filters_1",
        "index sqlite_autoindex_smart_filters_2", "index sqlite_autoindex_tag_groups_1",
        "index sqlite_autoindex_tag_groups_2", "index sqlite_autoindex_tags_1", "index sqlite_autoindex_tags_2",
        "index trashed_items_by_created", "index trashed_items_by_imported",
        "index untagged_items_by_created", "index untagged_items_by_imported",
        "table item_links", "table item_tags", "table items", "table items_fts", "table items_fts_config",
        "table items_fts_data", "table items_fts_digests", "table items_fts_docsize", "table items_fts_idx", "table items_fts_map",
        "table meta", "table smart_filters", "table tag_groups", "table tag_live_counts", "table tags",
        "table untagged_items",
        // the live item count of every tag, kept by triggers (repository/tag_counts.h)
        "trigger tag_live_counts_item_deleted", "trigger tag_live_counts_item_restored",
        "trigger tag_live_counts_item_trashed", "trigger tag_live_counts_pair_added",
        "trigger tag_live_counts_pair_changed", "trigger tag_live_counts_pair_removed",
        "trigger tag_live_counts_tag_deleted",
        // the live items without a tag, kept by triggers (repository/untagged_items.h)
        "trigger untagged_items_item_added", "trigger untagged_items_item_changed",
        "trigger untagged_items_item_deleted", "trigger untagged_items_pair_added",
        "trigger untagged_items_pair_changed", "trigger untagged_items_pair_removed"};
    EXPECT_EQ(objects, expected);

    // The items columns, in order, with their types, NOT NULL and defaults.
    std::vector<std::string> cols;
    auto st3 = with_connection(lib->db, [&](Connection& c) -> Status {
        // "notnull" is quoted because it is an SQL keyword. ifnull turns a missing default into
        // '-' so every field prints.
        TAM_ASSIGN(Statement q, c.prepare("SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || "
                                          "ifnull(dflt_value, '-') || ' ' || pk FROM pragma_table_info('items')"));
        for (;;) {
            TAM_ASSIGN(bool row, q.step());
            if (!row) break;
            TAM_ASSIGN(std::string t, q.row().text(0));
            cols.push_back(t);
        }
        return {};
    });
    ASSERT_TRUE(st3.ok());
    // Each entry reads name, type, notnull flag, default as SQL text, and primary-key position.
    // The defaults of ext and memo print as '' because the default is an empty string literal. id
    // shows notnull 0 because the flag reflects only an explicit NOT NULL declaration.
    const std::vector<std::string> expected_cols = {
        "id TEXT 0 - 1", "display_name TEXT 1 - 0", "file_name TEXT 1 - 0", "ext TEXT 1 '' 0",
        "kind TEXT 1 - 0", "size INTEGER 1 - 0", "content_hash TEXT 1 - 0", "memo TEXT 1 '' 0",
        "excerpt TEXT 0 - 0", "width INTEGER 0 - 0", "height INTEGER 0 - 0", "latitude REAL 0 - 0",
        "longitude REAL 0 - 0", "trashed_at INTEGER 0 - 0", "imported_at INTEGER 1 - 0",
        "modified_at INTEGER 1 - 0", "created_at INTEGER 1 - 0"};
    EXPECT_EQ(cols, expected_cols);

    // Exactly three meta rows: the schema version and the two flags for the tables kept by
    // triggers.
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM meta"), 3);
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM meta WHERE key = 'untagged_items_kept' AND value = '1'"), 1);
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM meta WHERE key = 'tag_live_counts_kept' AND value = '1'"), 1);
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM meta WHERE key = 'schema_version' AND value = '1'"), 1);
    // count_rows reads the single integer the statement returns, so a foreign_keys result of 1
    // means enforcement is on for this connection.
    EXPECT_EQ(count_rows(*lib, "PRAGMA foreign_keys"), 1);
    auto mode = with_connection(lib->db, [](Connection& c) {
        return c.query_one<std::string>("PRAGMA journal_mode", [](const Row& r) { return r.text(0); });
    });
    // SQLite reports the journal mode in lower case.
    EXPECT_EQ(mode.value(), "wal");
}

// Only an optional sign followed by decimal digits parses; leading zeros are allowed. Empty text,
// whitespace, fractions, letters, a bare sign, a double sign or an overflow all give 0.
TEST(SchemaVersion, ParsesOnlyPlainSignedDecimals) {
    struct Case { const char* text; int64_t v; };
    // 9223372036854775808 is one past INT64_MAX, so it overflows and yields 0, while both extremes
    // of int64 parse exactly.
    const Case cases[] = {{"1", 1}, {"+1", 1}, {"01", 1}, {"-1", -1}, {"2", 2}, {"", 0}, {" 1", 0}, {"1 ", 0},
                          {"1.0", 0}, {"abc", 0}, {"+", 0}, {"-", 0}, {"+-1", 0},
                          {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
                          {"9223372036854775808", 0}};
    // The text is streamed in quotes on failure, so cases that differ only in spaces can be told
    // apart.
    for (const auto& c : cases) EXPECT_EQ(parse_schema_version(c.text), c.v) << '"' << c.text << '"';
}

// A database whose meta row says `version`, then reopened.
Result<std::unique_ptr<Connection>> reopen_with_version(const std::filesystem::path& db, const char* version) {
    {
        // The first open creates the schema. The inner scope destroys this connection before the
        // second open.
        auto conn = open_database(db);
        if (!conn.ok()) return conn;
        // The version is bound as a text parameter, so the meta row holds exactly the given
        // characters.
        auto r = conn.value()->execute("UPDATE meta SET value = ?1 WHERE key = 'schema_version'", version);
        // Only the error of the failed update is moved into the returned Result.
        if (!r.ok()) return std::move(r).error();
    }
    // The second open reads the stored version and decides from it.
    return open_database(db);
}

TEST(SchemaVersion, StoredVersionDecidesTheOpen) {
    struct Case { const char* stored; ErrorKind kind; std::string message; };
    // "2" is newer than the supported v1 and "-1" is an unknown version; both are refused as
    // Library errors. " 1", "1.0" and "abc" parse to 0, so the open runs the script again, which
    // fails on the existing items table with a Db error.
    const Case refused[] = {
        {"2", ErrorKind::Library, "このライブラリはより新しいバージョンの Tamsorel で作成されています (schema v2 > 対応 v1)"},
        {"-1", ErrorKind::Library, "unknown schema version -1"},
        {" 1", ErrorKind::Db, "データベースエラー: table items already exists"},
        {"1.0", ErrorKind::Db, "データベースエラー: table items already exists"},
        {"abc", ErrorKind::Db, "データベースエラー: table items already exists"},
    };
    for (const auto& c : refused) {
        testing::TempDir dir;
        auto r = reopen_with_version(dir / "tamsorel.db", c.stored);
        ASSERT_FALSE(r.ok()) << c.stored;
        EXPECT_EQ(r.error().kind(), c.kind) << c.stored;
        EXPECT_EQ(r.error().message(), c.message) << c.stored;
    }
    // Each of these texts parses to 1 under parse_schema_version.
    for (const char* accepted : {"+1", "01", "1"}) {
        testing::TempDir dir;
        auto r = reopen_with_version(dir / "tamsorel.db", accepted);
        ASSERT_TRUE(r.ok()) << accepted << ": " << r.error().text();
        // Nothing is stored: the text stays as written.
        auto v = r.value()->query_one<std::string>("SELECT value FROM meta WHERE key = 'schema_version'",
                                                  [](const Row& row) { return row.text(0); });
        // The open leaves the version text as stored; "+1" is not rewritten to "1".
        EXPECT_EQ(v.value(), accepted);
    }
}

// Reopening runs no statement of the schema script; the indexes kept beside it, which a library
// written before them lacks, are made again.
TEST(SchemaVersion, ReopeningRunsNoSchemaStatementButAddsTheKeptIndexes) {
    testing::TempDir dir;
    // These are the indexes an open makes again if they are missing.
    const std::vector<std::string> kept = {"idx_tags_order", "idx_items_trashed",         "items_by_name",
                                           "items_by_modified", "items_by_size",         "trashed_items_by_imported",
                                           "trashed_items_by_created"};
    {
        auto conn = open_database(dir / "tamsorel.db");
        ASSERT_TRUE(conn.ok());
        // idx_items_hash comes only from the schema script. It is dropped to show that reopening
        // does not run the script: its count stays 0 below.
        ASSERT_TRUE(conn.value()->execute("DROP INDEX idx_items_hash").ok());
        for (const auto& name : kept) ASSERT_TRUE(conn.value()->execute("DROP INDEX " + name).ok()) << name;
    }
    auto conn = open_database(dir / "tamsorel.db");
    ASSERT_TRUE(conn.ok());
    auto count = [&](std::string_view name) { return schema_entries(*conn.value(), name); };
    EXPECT_EQ(count("idx_items_hash"), 0);
    // Each kept index dropped above is back exactly once after the reopen.
    for (const auto& name : kept) EXPECT_EQ(count(name), 1) << name;
}

// A library from the version that kept the name, modification and size orders of the live
// items alone, and of the trashed ones apart: those indexes go at its next open, and the ones of
// every item take their place, telling each step; an open that finds them has nothing to do.
TEST(SchemaVersion, TheLiveOrderIndexesOfAnEarlierVersionAreReplacedAtOpen) {
    testing::TempDir dir;
    // The earlier version's order indexes, every one of which must be gone after the open below.
    const std::vector<std::string> retired = {"live_items_by_name",    "live_items_by_modified",    "live_items_by_size",
                                              "trashed_items_by_name", "trashed_items_by_modified", "trashed_items_by_size"};
    {
        auto conn = open_database(dir / "tamsorel.db");
        ASSERT_TRUE(conn.ok());
        Connection& c = *conn.value();
        // The current order indexes are dropped so that the database looks like one written by the
        // earlier version.
        for (const char* name : {"items_by_name", "items_by_modified", "items_by_size"}) {
            ASSERT_TRUE(c.execute(std::string("DROP INDEX ") + name).ok()) << name;
        }
        ASSERT_TRUE(c.execute("CREATE INDEX live_items_by_name ON items(display_name COLLATE NOCASE, id)"
                              " WHERE trashed_at IS NULL").ok());
        ASSERT_TRUE(c.execute("CREATE INDEX live_items_by_modified ON items(modified_at, id) WHERE trashed_at IS NULL").ok());
        ASSERT_TRUE(c.execute("CREATE INDEX live_items_by_size ON items(size, id) WHERE trashed_at IS NULL").ok());
        ASSERT_TRUE(c.execute("CREATE INDEX trashed_items_by_name ON items(display_name COLLATE NOCASE, id)"
                              " WHERE trashed_at IS NOT NULL").ok());
        // trashed_items_by_modified is not created, so the replacement must cope with a retired
        // index that is absent.
        ASSERT_TRUE(c.execute("CREATE INDEX trashed_items_by_size ON items(size, id) WHERE trashed_at IS NOT NULL").ok());
        // One under its name as it is kept, with fewer columns than this version gives it.
        ASSERT_TRUE(c.execute("CREATE INDEX items_by_modified ON items(modified_at, id)").ok());
        // kept_indexes_due reports true while any kept index is missing, retired, or defined
        // differently.
        EXPECT_TRUE(kept_indexes_due(c).value());
        std::vector<std::pair<std::size_t, std::size_t>> steps;
        // install_kept_indexes calls the callback with (done, total) once per step.
        ASSERT_TRUE(install_kept_indexes(c, [&](std::size_t done, std::size_t total) { steps.emplace_back(done, total); }).ok());
        ASSERT_FALSE(steps.empty());
        // The last report has done equal to total.
        EXPECT_EQ(steps.back().first, steps.back().second);
        // done counts 1, 2, 3 and so on, one report per step with none skipped.
        for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i].first, i + 1);
        EXPECT_FALSE(kept_indexes_due(c).value());
        // The old items_by_modified had the right name but fewer columns; it was replaced with the
        // current definition, so the check compares definitions, not only names.
        EXPECT_EQ(c.query_one<std::string>("SELECT sql FROM sqlite_master WHERE name = 'items_by_modified'",
                                           [](const Row& r) { return r.text(0); })
                      .value(),
                  "CREATE INDEX items_by_modified ON items(modified_at, id, created_at)");
        // Put back once more, for the open below.
        ASSERT_TRUE(c.execute("DROP INDEX items_by_size").ok());
        ASSERT_TRUE(c.execute("CREATE INDEX live_items_by_size ON items(size, id) WHERE trashed_at IS NULL").ok());
    }
    // open_database itself does the replacement here; no install call is made before the checks.
    auto conn = open_database(dir / "tamsorel.db");
    ASSERT_TRUE(conn.ok());
    auto count = [&](std::string_view name) { return schema_entries(*conn.value(), name); };
    // This also covers the retired indexes that the earlier install removed and nothing put back.
    for (const auto& name : retired) EXPECT_EQ(count(name), 0) << name;
    for (const char* name : {"items_by_name", "items_by_modified", "items_by_size"}) EXPECT_EQ(count(name), 1) << name;
    bool told = false;
    // After the open has done the work, a second install makes no progress call at all.
    ASSERT_TRUE(install_kept_indexes(*conn.value(), [&](std::size_t, std::size_t) { told = true; }).ok());
    EXPECT_FALSE(told) << "nothing to do, nothing told";
}

TEST(SchemaVersion, FailedScriptLeavesNoHalfSchema) {
    testing::TempDir dir;
    // A foreign table named like one of ours makes the script fail part-way.
    sqlite3* raw = nullptr;
    // The raw SQLite API makes the file without open_database, so nothing of the schema is written
    // first.
    ASSERT_EQ(sqlite3_open((dir / "x.db").c_str(), &raw), SQLITE_OK);
    // A pre-existing item_tags table makes the script's CREATE TABLE item_tags fail after items,
    // tags and tag_groups have been created.
    ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE item_tags (x);", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    auto r = open_database(dir / "x.db");
    ASSERT_FALSE(r.ok());
    // The text is SQLite's own message for the failing CREATE.
    EXPECT_EQ(r.error().text(), "table item_tags already exists");
    ASSERT_EQ(sqlite3_open((dir / "x.db").c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    // A count of 0 for the earlier tables shows the script ran in one transaction that was rolled
    // back as a whole.
    sqlite3_prepare_v2(raw, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('items', 'tags', 'tag_groups')", -1, &q,
                       nullptr);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(q, 0), 0) << "the tables created before the failure were rolled back";
    // The statement is finalized before the handle is closed.
    sqlite3_finalize(q);
    sqlite3_close(raw);
}

TEST(OpenDatabase, RefusesBadPathsAndFiles) {
    testing::TempDir dir;
    // 4096 bytes of 'x' lack the SQLite file header, so SQLite rejects the file on first read.
    write_file(dir / "junk.db", std::string(4096, 'x'));
    auto junk = open_database(dir / "junk.db");
    ASSERT_FALSE(junk.ok());
    EXPECT_EQ(junk.error().kind(), ErrorKind::Db);
    EXPECT_EQ(junk.error().text(), "file is not a database");

    // The two-argument string constructor keeps the embedded NUL; a plain literal would end at it.
    auto nul = open_database(std::filesystem::path(std::string((dir / "a").string()) + std::string("\0b", 2)));
    ASSERT_FALSE(nul.ok());
    EXPECT_EQ(nul.error().kind(), ErrorKind::Db);

    // A lone 0xFF byte is not valid UTF-8.
    auto bad_utf8 = open_database(dir / "\xFF.db");
    ASSERT_FALSE(bad_utf8.ok());
    EXPECT_EQ(bad_utf8.error().kind(), ErrorKind::Db);
    // The bad name is refused before any file is created.
    EXPECT_FALSE(std::filesystem::exists(dir / "\xFF.db"));

    // Missing parent directories are not created, so the open fails.
    auto missing_dir = open_database(dir / "no" / "such" / "x.db");
    ASSERT_FALSE(missing_dir.ok());
    EXPECT_EQ(missing_dir.error().kind(), ErrorKind::Db);

    // A URI-looking name is a plain file name, never an in-memory database.
    const auto old = std::filesystem::current_path();
    // The working directory is changed so that the relative name lands in the temporary directory.
    std::filesystem::current_path(dir.path());
    auto uri = open_database("file:x.db?mode=memory");
    // The directory is restored before any ASSERT, since a failing ASSERT returns early and would
    // leave the process in the temporary directory.
    std::filesystem::current_path(old);
    ASSERT_TRUE(uri.ok()) << uri.error().text();
    // The file exists under the literal name, query string included.
    EXPECT_TRUE(std::filesystem::exists(dir / "file:x.db?mode=memory"));
}

TEST(OpenDatabase, LinkedSqliteHasTheNeededFeatures) {
    auto st = check_sqlite_version();
    EXPECT_TRUE(st.ok()) << st.error().text();
    // 3043000 is SQLite 3.43.0 in the library's X*1000000 + Y*1000 + Z version number format.
    EXPECT_GE(sqlite3_libversion_number(), 3043000);
}

class Transactions : public LibraryTest {};

TEST_F(Transactions, FailedWorkLeavesNoTrace) {
    // Returning an error from the work makes with_transaction roll back and pass that error on.
    auto r = with_transaction(lib->db, [&](Connection& c) -> Status {
        TAM_TRY(insert_item(c, sample_item("a"), "h", "body"));
        return AppError::invalid_input("stop");
    });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "stop");
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items"), 0);
    // insert_item also writes the map row and the full-text row, and these two checks confirm both
    // rolled back too.
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items_fts_map"), 0);
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items_fts WHERE items_fts MATCH 'body'"), 0);

    // A failing statement inside the work rolls back what ran before it.
    auto r2 = with_transaction(lib->db, [&](Connection& c) -> Status {
        TAM_TRY(insert_item(c, sample_item("b"), "h", ""));
        // The same id a second time breaks the items primary key, and TAM_TRY returns that error
        // out of the work.
        TAM_TRY(insert_item(c, sample_item("b"), "h", ""));  // primary key
        return {};
    });
    ASSERT_FALSE(r2.ok());
    EXPECT_EQ(r2.error().kind(), ErrorKind::Db);
    EXPECT_EQ(r2.error().text(), "UNIQUE constraint failed: items.id");
    // The first, successful insert of "b" was rolled back along with the failure.
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items"), 0);
}

TEST_F(Transactions, ExceptionRollsBackAndReleasesTheLock) {
    EXPECT_THROW(with_transaction(lib->db,
                                  [&](Connection& c) -> Status {
                                      (void)insert_item(c, sample_item("a"), "h", "");
                                      throw std::runtime_error("boom");
                                  }),
                 std::runtime_error);
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items"), 0);
    // No open transaction is reported afterwards, so the exception path rolled back rather than
    // leaving the transaction open.
    auto in_tx = with_connection(lib->db, [](Connection& c) -> Result<bool> { return c.in_transaction(); });
    EXPECT_FALSE(in_tx.value());
}

TEST_F(Transactions, SuccessfulWorkCommitsAndReturnsItsValue) {
    auto r = with_transaction(lib->db, [&](Connection& c) -> Result<int> {
        TAM_TRY(insert_item(c, sample_item("a"), "h", ""));
        // The work's value reaches the caller through the Result once the commit succeeds.
        return 7;
    });
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), 7);
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items"), 1);
    // Work that ends the transaction itself makes the commit fail; that error is returned and
    // the connection is left outside any transaction.
    auto r2 = with_transaction(lib->db, [&](Connection& c) -> Status {
        TAM_TRY(c.execute("COMMIT"));
        return {};
    });
    ASSERT_FALSE(r2.ok());
    // The text is SQLite's message for the failed COMMIT.
    EXPECT_EQ(r2.error().text(), "cannot commit - no transaction is active");
}

TEST_F(Transactions, CascadesAndNameRules) {
    insert_tag("t1", "Foo");
    // Tagging "a" with t1 writes one item_tags row.
    insert(sample_item("a"), "", {"t1"});
    insert(sample_item("b"), "");
    // One link from a to b and one from b to a; t1 is then placed in group g1.
    run_sql(*lib,
        "INSERT INTO item_links (from_id, to_id, created_at) VALUES ('a', 'b', 1), ('b', 'a', 1);"
        "INSERT INTO tag_groups (id, name) VALUES ('g1', 'Group');"
        "UPDATE tags SET group_id = 'g1';");
    // Deleting "a" must cascade to its tag pair, both links and its map row. Deleting g1 must set
    // the tag's group_id to NULL rather than delete the tag.
    run_sql(*lib, "DELETE FROM items WHERE id = 'a'; DELETE FROM tag_groups WHERE id = 'g1';");
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM item_tags"), 0);
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM item_links"), 0);
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items_fts_map WHERE item_id = 'a'"), 0);
    // The tag itself survives with no group.
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM tags WHERE group_id IS NULL"), 1);

    auto dup_tag = with_connection(lib->db, [](Connection& c) {
        // Tag names are unique without regard to case, so 'fOO' clashes with 'Foo'.
        return c.execute("INSERT INTO tags (id, name, created_at) VALUES ('t2', 'fOO', 0)");
    });
    ASSERT_FALSE(dup_tag.ok());
    EXPECT_EQ(dup_tag.error().text(), "UNIQUE constraint failed: tags.name");
    auto groups = with_connection(lib->db, [](Connection& c) {
        // Group names differing only in case are both accepted.
        return c.execute("INSERT INTO tag_groups (id, name) VALUES ('g2', 'Work'), ('g3', 'WORK')");
    });
    EXPECT_TRUE(groups.ok());
}

TEST_F(Transactions, RowReadersAreStrictAboutStorageClasses) {
    insert(sample_item("a"));
    // The integer 35 goes into a REAL column and reads back as 35.0. The kind text 'Note' is not
    // one the reader recognises, so it reads as ItemKind::Other instead of failing.
    run_sql(*lib, "UPDATE items SET latitude = 35, longitude = 139.5, kind = 'Note' WHERE id = 'a'");
    auto item = with_connection(lib->db, [](Connection& c) { return get_item(c, "a"); });
    ASSERT_TRUE(item.ok());
    ASSERT_TRUE(item.value());
    EXPECT_EQ(item.value()->latitude, 35.0);
    EXPECT_EQ(item.value()->longitude, 139.5);
    EXPECT_EQ(item.value()->kind, ItemKind::Other);
    // A NULL excerpt reads as an empty optional.
    EXPECT_FALSE(item.value()->excerpt.has_value());

    struct Case { const char* update; const char* error; };
    // The indexes in the messages are positions in get_item's result row, not the table's column
    // order; width, for example, is reported at 7.
    const Case cases[] = {
        // INTEGER affinity keeps 10.0 as the integer 10, so a fraction is needed to store a real.
        {"UPDATE items SET size = 10.5", "Invalid column type Real at index: 5, name: size"},
        // TEXT affinity turns numbers into text; only a blob is another class there.
        {"UPDATE items SET display_name = x'41'", "Invalid column type Blob at index: 1, name: display_name"},
        {"UPDATE items SET width = 'wide'", "Invalid column type Text at index: 7, name: width"},
        {"UPDATE items SET latitude = x'00'", "Invalid column type Blob at index: 9, name: latitude"},
    };
    for (const auto& c : cases) {
        // The four columns are reset to valid values first, so each case has exactly one bad
        // value.
        run_sql(*lib, "UPDATE items SET size = 42, display_name = 'n', width = NULL, latitude = NULL");
        run_sql(*lib, c.update);
        auto r = with_connection(lib->db, [](Connection& conn) { return get_item(conn, "a"); });
        ASSERT_FALSE(r.ok()) << c.update;
        EXPECT_EQ(r.error().kind(), ErrorKind::Db);
        EXPECT_EQ(r.error().text(), c.error);
    }
    auto null_read = with_connection(lib->db, [](Connection& conn) {
        // i64 on a NULL fails instead of reading 0.
        return conn.query_one<int64_t>("SELECT NULL AS v", [](const Row& row) { return row.i64(0); });
    });
    ASSERT_FALSE(null_read.ok());
    EXPECT_EQ(null_read.error().text(), "Invalid column type Null at index: 0, name: v");
    auto no_row = with_connection(lib->db, [](Connection& conn) {
        // query_one treats zero rows as an error rather than an empty result.
        return conn.query_one<int64_t>("SELECT 1 WHERE 0", [](const Row& row) { return row.i64(0); });
    });
    ASSERT_FALSE(no_row.ok());
    EXPECT_EQ(no_row.error().text(), "Query returned no rows");
}

}  // namespace
}  // namespace tamsorel::store_test
