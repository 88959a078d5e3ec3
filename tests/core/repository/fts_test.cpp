#include "repository/fts_repository.h"

#include "store_fixture.h"

#include <algorithm>

namespace tamsorel::store_test {
namespace {

class FullText : public LibraryTest {
protected:
    // Item ids whose full-text row matches the phrase (quoted as a phrase, as the query does).
    std::vector<std::string> search(std::string_view phrase) {
        std::string quoted = "\"";
        for (char c : phrase) {
            quoted += c;
            if (c == '"') quoted += '"';
        }
        quoted += "\"";
        auto r = with_connection(lib->db, [&](Connection& c) -> Result<std::vector<std::string>> {
            TAM_ASSIGN(Statement st, c.prepare("SELECT m.item_id FROM items_fts f JOIN items_fts_map m ON m.rowid = "
                                               "f.rowid WHERE items_fts MATCH ?1 ORDER BY m.item_id"));
            TAM_TRY(st.bind(1, quoted));
            std::vector<std::string> ids;
            for (;;) {
                TAM_ASSIGN(bool row, st.step());
                if (!row) break;
                TAM_ASSIGN(std::string id, st.row().text(0));
                ids.push_back(id);
            }
            return ids;
        });
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
        return r.ok() ? r.value() : std::vector<std::string>{};
    }
    using Ids = std::vector<std::string>;
};

TEST_F(FullText, FindsJapaneseAndAsciiByNameAndBody) {
    insert(sample_item("a", "議事録.md", ItemKind::Note), "東京都の会議で予算を決めた");
    insert(sample_item("b", "Quarterly Report.txt"), "Revenue grew in ÄBC region");
    insert(sample_item("c", "photo.jpg", ItemKind::Image), "");
    struct Case { const char* phrase; Ids ids; };
    const Case cases[] = {
        {"東京都", {"a"}},         // body, three characters
        {"会議で予算", {"a"}},     // body, longer
        {"議事録", {"a"}},         // display/file name
        {"report", {"b"}},         // name, ASCII case folded
        {"revenue grew", {"b"}},   // body phrase
        {"äbc", {"b"}},            // non-ASCII case folded by the tokenizer
        {"pho", {"c"}},
        {"東京", {}},              // fewer than three characters never match a trigram index
        {"ab", {}},
        {"nothing here", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(search(c.phrase), c.ids) << c.phrase;
}

TEST_F(FullText, RewrittenRowKeepsItsRowidAndDropsTheOldText) {
    insert(sample_item("a", "old name.txt"), "古い本文です");
    const int64_t rowid = count_rows(*lib, "SELECT rowid FROM items_fts_map WHERE item_id = 'a'");
    ASSERT_TRUE(with_transaction(lib->db, [](Connection& c) {
                    return update_fts_row(c, "a", "新しい名前", "new name.txt", "メモ", "新しい本文です");
                }).ok());
    EXPECT_EQ(count_rows(*lib, "SELECT rowid FROM items_fts_map WHERE item_id = 'a'"), rowid);
    EXPECT_EQ(search("古い本文"), Ids{});
    EXPECT_EQ(search("old name"), Ids{});
    EXPECT_EQ(search("新しい本文"), Ids{"a"});
    EXPECT_EQ(search("new name"), Ids{"a"});
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items_fts"), 1);
}

TEST_F(FullText, RewriteWithoutMapRowFailsBeforeChangingAnything) {
    insert(sample_item("a"), "keep this text");
    run_sql(*lib, "DELETE FROM items_fts_map WHERE item_id = 'a'");
    auto st = with_transaction(lib->db, [](Connection& c) { return update_fts_row(c, "a", "x", "x", "", "other"); });
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind(), ErrorKind::Db);
    EXPECT_EQ(st.error().message(), "データベースエラー: Query returned no rows");
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items_fts WHERE items_fts MATCH '\"keep this\"'"), 1);
}

// Several entries written at once, given out of rowid order, one of them without a map row: each
// ends with one row of its new texts under its own rowid, and a digest of them, as one by one.
TEST_F(FullText, EntriesWrittenTogetherEndAsOneByOne) {
    insert(sample_item("a"), "alpha text");
    insert(sample_item("b"), "beta text");
    insert(sample_item("c"), "gamma text");
    run_sql(*lib, "DELETE FROM items_fts_map WHERE item_id = 'b'");
    const int64_t rowid_a = count_rows(*lib, "SELECT rowid FROM items_fts_map WHERE item_id = 'a'");
    const int64_t rowid_c = count_rows(*lib, "SELECT rowid FROM items_fts_map WHERE item_id = 'c'");
    const FtsRow a{"a", "A", "a.txt", "", "新しいアルファ"};
    const FtsRow b{"b", "B", "b.txt", "", "新しいベータ"};
    const FtsRow c{"c", "C", "c.txt", "メモ書き", ""};
    ASSERT_TRUE(with_transaction(lib->db, [&](Connection& conn) { return replace_fts_entries(conn, {&c, &b, &a}); }).ok());
    for (std::string_view gone : {"alpha text", "beta text", "gamma text"}) EXPECT_EQ(search(gone), Ids{}) << gone;
    EXPECT_EQ(search("新しいアルファ"), Ids{"a"});
    EXPECT_EQ(search("新しいベータ"), Ids{"b"});
    EXPECT_EQ(search("メモ書き"), Ids{"c"});
    EXPECT_EQ(count_rows(*lib, "SELECT rowid FROM items_fts_map WHERE item_id = 'a'"), rowid_a);
    EXPECT_EQ(count_rows(*lib, "SELECT rowid FROM items_fts_map WHERE item_id = 'c'"), rowid_c);
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items_fts_map"), 3);
    // Every mapped rowid has its full-text row (the old one of "b" is left to the clearing of
    // unmapped rows).
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items_fts_docsize WHERE id IN (SELECT rowid FROM items_fts_map)"), 3);
    for (const FtsRow* row : {&a, &b, &c}) {
        EXPECT_EQ(count_rows(*lib, "SELECT g.digest FROM items_fts_digests g JOIN items_fts_map m ON m.rowid = g.rowid"
                                   " WHERE m.item_id = '" + row->id + "'"),
                  fts_digest(row->display_name, row->file_name, row->memo, row->body))
            << row->id;
    }
}

// The merge work tells whether there was any: rows written in separate transactions leave a
// segment each, which the merges join until nothing is left to join.
TEST_F(FullText, MergeWorkSaysWhetherThereWasAny) {
    const auto merge = [&] {
        auto more = with_connection(lib->db, [](Connection& c) { return merge_fts_segments(c, 16); });
        EXPECT_TRUE(more.ok());
        return more.ok() && *more;
    };
    EXPECT_FALSE(merge());
    for (int i = 0; i < 8; ++i) insert(sample_item("item" + std::to_string(i)), "segment text " + std::to_string(i));
    EXPECT_TRUE(merge());
    int rounds = 1;
    while (merge()) ASSERT_LT(++rounds, 100);
    EXPECT_FALSE(merge());
    EXPECT_EQ(search("segment text 5"), Ids{"item5"});
}

// Items recorded in one transaction write their full-text rows into one segment, which nothing
// is left to merge with; were every row its own segment, each commit of a large import would
// merge them again.
TEST_F(FullText, ItemsRecordedTogetherMakeOneSegment) {
    std::vector<Item> items;
    std::vector<std::string> bodies, hashes;
    const std::vector<std::string> no_tags;
    for (int i = 0; i < 8; ++i) {
        items.push_back(sample_item("item" + std::to_string(i), "name" + std::to_string(i) + ".txt"));
        bodies.push_back("together text " + std::to_string(i));
        hashes.push_back("hash" + std::to_string(i));
    }
    std::vector<NewItemRecord> records;
    for (size_t i = 0; i < items.size(); ++i) records.push_back({&items[i], hashes[i], bodies[i], &no_tags});
    ASSERT_TRUE(insert_items_with_tags(lib->db, records).ok());
    auto more = with_connection(lib->db, [](Connection& c) { return merge_fts_segments(c, 16); });
    ASSERT_TRUE(more.ok());
    EXPECT_FALSE(*more);
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(search(bodies[i]), Ids{items[i].id});
        EXPECT_EQ(search(items[i].file_name), Ids{items[i].id});
        EXPECT_EQ(count_rows(*lib, "SELECT g.digest FROM items_fts_digests g JOIN items_fts_map m ON m.rowid = g.rowid"
                                   " WHERE m.item_id = '" + items[i].id + "'"),
                  fts_digest(items[i].display_name, items[i].file_name, "", bodies[i]))
            << items[i].id;
    }
}

TEST_F(FullText, RebuildReplacesEveryRowWithNewRowids) {
    // The rebuild as the integrity check runs it: empty both tables, then one entry at a time.
    auto rebuild = [&](const std::vector<FtsRow>& rows) {
        return with_transaction(lib->db, [&](Connection& c) -> Status {
            TAM_TRY(begin_rebuild_fts_index(c));
            for (const auto& row : rows) TAM_TRY(insert_fts_entry(c, row));
            return {};
        });
    };
    insert(sample_item("a"), "alpha text");
    insert(sample_item("b"), "beta text");
    const std::vector<FtsRow> rows = {{"b", "B", "b.txt", "", "ベータ本文"}, {"a", "A", "a.txt", "memo", ""}};
    ASSERT_TRUE(rebuild(rows).ok());
    EXPECT_EQ(search("alpha"), Ids{});
    EXPECT_EQ(search("ベータ本"), Ids{"b"});
    EXPECT_EQ(search("memo"), Ids{"a"});
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items_fts_map"), 2);
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items_fts"), 2);
    // Deleting an item through its map row, then the item, keeps both tables in step.
    run_sql(*lib, "DELETE FROM items_fts WHERE rowid = (SELECT rowid FROM items_fts_map WHERE item_id = 'b');"
              "DELETE FROM items WHERE id = 'b';");
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items_fts"), 1);
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items_fts_map"), 1);

    ASSERT_TRUE(rebuild({}).ok());
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items_fts"), 0);
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items_fts_map"), 0);
}

}  // namespace
}  // namespace tamsorel::store_test
