/*
 * Tests each item repository call against a fresh test library from LibraryTest. Each test adds
 * rows with the fixture's insert or run_sql, then runs one repository call through
 * with_connection, with_transaction or directly on lib->db. It checks the returned value and, with
 * count_rows, the rows left in items, item_tags, items_fts_map and items_fts. The Items fixture's
 * get reads one item back by id, and the last test checks the word-to-kind mapping without a
 * library.
 */
#include "repository/fts_repository.h"
#include "repository/tag_repository.h"

#include "store_fixture.h"

namespace tamsorel::store_test {
namespace {

class Items : public LibraryTest {
protected:
    // Runs get_item on a connection and passes its Result through: a database error stays an
    // error, and an id with no row gives ok with an empty optional, as checked at the end of the
    // next test.
    Result<std::optional<Item>> get(std::string_view id) {
        return with_connection(lib->db, [&](Connection& c) { return get_item(c, id); });
    }
};

TEST_F(Items, InsertedItemReadsBackFieldForField) {
    Item it = sample_item("01hzzzzzzzzzzzzzzzzzzzzzzz", "写真.jpg", ItemKind::Image);
    // An empty excerpt rather than none, so the read-back has to keep the difference between ""
    // and a missing value.
    it.excerpt = "";
    it.width = 640;
    it.height = 480;
    it.latitude = 35.65817;
    it.longitude = -139.74133;
    insert(it, "");
    auto back = get(it.id);
    ASSERT_TRUE(back.ok());
    ASSERT_TRUE(back.value());
    EXPECT_EQ(*back.value(), it);
    EXPECT_TRUE(back.value()->excerpt.has_value()) << "an empty excerpt is present";
    // The sample item stores an empty memo and a content hash of "hash-" followed by its id; the
    // hash lookup test further down relies on that same form.
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items WHERE memo = '' AND content_hash = 'hash-" + it.id + "'"), 1);
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items WHERE trashed_at IS NULL"), 1);
    auto none = get("unknown");
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value());
}

TEST_F(Items, InsertWithTagsIsAllOrNothing) {
    insert_tag("t1", "a");
    // The same tag twice gives one pair.
    insert(sample_item("x"), "body", {"t1", "t1"});
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM item_tags WHERE item_id = 'x'"), 1);

    // A tag id that names no tag fails on the foreign key, and nothing of the item stays.
    auto st = insert_item_with_tags(lib->db, sample_item("y"), "h", "needle text", {"t1", "nope"});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind(), ErrorKind::Db);
    EXPECT_EQ(st.error().text(), "FOREIGN KEY constraint failed");
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items WHERE id = 'y'"), 0);
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items_fts_map WHERE item_id = 'y'"), 0);
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM item_tags WHERE item_id = 'y'"), 0);
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items_fts WHERE items_fts MATCH '\"needle\"'"), 0);

    // An id that exists already fails on the primary key.
    auto dup = insert_item_with_tags(lib->db, sample_item("x"), "h", "", {});
    ASSERT_FALSE(dup.ok());
    EXPECT_EQ(dup.error().text(), "UNIQUE constraint failed: items.id");
}

TEST_F(Items, TrashingReportsEveryIdThatNamedARow) {
    insert(sample_item("a", "a.txt"));
    insert(sample_item("b", "b.txt"));
    auto r = with_transaction(lib->db, [](Connection& c) {
        // set_items_trashed returns an (id, file name) pair for each given id that names a row, in
        // the order of the list given; "unknown" is dropped. A time trashes the items and nullopt
        // clears trashed_at.
        return set_items_trashed(c, {"unknown", "b", "a"}, int64_t{1700009999});
    });
    ASSERT_TRUE(r.ok());
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(r.value(), (Pairs{{"b", "b.txt"}, {"a", "a.txt"}}));
    EXPECT_EQ(get("a").value()->trashed_at, 1700009999);
    // Already trashed still counts; nullopt restores.
    auto again = with_transaction(lib->db, [](Connection& c) { return set_items_trashed(c, {"a"}, int64_t{5}); });
    EXPECT_EQ(again.value().size(), 1u);
    auto restore = with_transaction(lib->db, [](Connection& c) { return set_items_trashed(c, {"a"}, std::nullopt); });
    EXPECT_EQ(restore.value().size(), 1u);
    EXPECT_FALSE(get("a").value()->trashed_at);
}

TEST_F(Items, ExistingIdsKeepTheListsOrderAndRepeats) {
    // Ids the JSON list has to escape, or carry as they are, still find their rows.
    const std::string quoted = "q\"uo\\te\t", japanese = "写真";
    for (const std::string& id : {std::string("a"), std::string("b"), quoted, japanese}) insert(sample_item(id));
    run_sql(*lib, "UPDATE items SET trashed_at = 1 WHERE id = 'b'");
    using Ids = std::vector<std::string>;
    const struct {
        Ids given;
        Ids existing;
    } cases[] = {
        {{}, {}},
        {{"unknown", "b", "a", "b"}, {"b", "a", "b"}},  // a trashed item is an item
        {{quoted, "q", japanese, "\xff", std::string("a\0", 2)}, {quoted, japanese}},
        {Ids(700, "a"), Ids(700, "a")},  // longer than any list bound one by one
    };
    for (const auto& c : cases) {
        // Every given id that names an item is kept, trashed ones too, in the given order and with
        // repeats. Ids of bytes such as "\xff", or a prefix like "q", match nothing, and "a" with
        // a NUL after it does not match "a".
        auto got = with_connection(lib->db, [&](Connection& conn) { return existing_item_ids(conn, c.given); });
        ASSERT_TRUE(got.ok()) << got.error().text();
        EXPECT_EQ(got.value(), c.existing) << c.given.size();
    }
}

TEST_F(Items, HashLookupSeesLiveItemsOnly) {
    insert(sample_item("a"));
    // Gives the id of the live item with that content hash, or nothing; once every item is
    // trashed, the same hash finds nothing.
    auto find = [&](std::string_view h) {
        return with_connection(lib->db, [&](Connection& c) { return find_live_item_by_hash(c, h); }).value();
    };
    EXPECT_EQ(find("hash-a"), "a");
    EXPECT_FALSE(find("hash-b"));
    run_sql(*lib, "UPDATE items SET trashed_at = 1");
    EXPECT_FALSE(find("hash-a"));
}

TEST_F(Items, ContentUpdateAndLocation) {
    insert(sample_item("a"));
    auto st = with_transaction(lib->db, [](Connection& c) -> Status {
        // The arguments read back below are size 99, content hash "newhash", an empty excerpt kept
        // present, and modified time 1800000000.
        TAM_TRY(update_item_content(c, "a", 99, "newhash", "", 1800000000));
        TAM_TRY(update_item_content(c, "missing", 1, "x", "", 1));  // no row: no error
        TAM_TRY(set_item_location(c, "a", 35.5, 139.25));
        return {};
    });
    ASSERT_TRUE(st.ok()) << st.error().text();
    auto it = get("a").value();
    EXPECT_EQ(it->size, 99);
    EXPECT_EQ(it->modified_at, 1800000000);
    EXPECT_EQ(it->excerpt, std::optional<std::string>(""));
    EXPECT_EQ(it->latitude, 35.5);
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items WHERE content_hash = 'newhash'"), 1);
    ASSERT_TRUE(with_transaction(lib->db, [](Connection& c) {
                    // Both coordinates given as nullopt clear latitude and longitude.
                    return set_item_location(c, "a", std::nullopt, std::nullopt);
                }).ok());
    EXPECT_FALSE(get("a").value()->latitude);
    EXPECT_FALSE(get("a").value()->longitude);
}

TEST_F(Items, ScanReadersAndCollectStopAtTheFirstBadRow) {
    insert(sample_item("a", "a.jpg", ItemKind::Image));
    insert(sample_item("b", "b.md", ItemKind::Note));
    run_sql(*lib, "UPDATE items SET trashed_at = 3, memo = 'm' WHERE id = 'b'");
    // The listings promise no order, so each result is sorted by id: "a" (the live image) comes
    // first and "b" (the trashed note with memo "m") second.
    auto by_id = [](auto rows) {
        std::sort(rows.begin(), rows.end(), [](const auto& l, const auto& r) { return l.id < r.id; });
        return rows;
    };
    auto files = with_connection(lib->db, [&](Connection& c) -> Result<std::vector<ItemFileRow>> {
        TAM_ASSIGN(auto rows, list_item_files(c));
        return by_id(std::move(rows));
    });
    ASSERT_TRUE(files.ok());
    ASSERT_EQ(files.value().size(), 2u);
    EXPECT_EQ(files.value()[0].kind, ItemKind::Image);
    EXPECT_FALSE(files.value()[0].trashed);
    EXPECT_TRUE(files.value()[1].trashed);
    auto fts = with_connection(lib->db, [&](Connection& c) -> Result<std::vector<FtsSourceRow>> {
        TAM_ASSIGN(auto rows, list_fts_sources(c));
        return by_id(std::move(rows));
    });
    ASSERT_TRUE(fts.ok());
    EXPECT_EQ(fts.value()[1].memo, "m");
    EXPECT_EQ(fts.value()[1].ext, "md");
    EXPECT_EQ(fts.value()[1].kind, ItemKind::Note);
    EXPECT_TRUE(fts.value()[1].trashed);

    // Text in an integer column makes list_items fail as a whole, with an error naming the column,
    // its index 12 and the type found, rather than skipping the row.
    run_sql(*lib, "UPDATE items SET imported_at = 'late' WHERE id = 'b'");
    auto all = with_connection(lib->db, [](Connection& c) { return list_items(c); });
    ASSERT_FALSE(all.ok());
    EXPECT_EQ(all.error().text(), "Invalid column type Text at index: 12, name: imported_at");
}

TEST(ItemKinds, OnlyExactLowerCaseWordsAreKnown) {
    EXPECT_EQ(item_kind_from_word("note"), ItemKind::Note);
    EXPECT_EQ(item_kind_from_word("image"), ItemKind::Image);
    EXPECT_EQ(item_kind_from_word("document"), ItemKind::Document);
    // Capitals, other words, the empty string and a trailing space all map to Other; only the
    // three exact lower-case words are recognized.
    for (const char* w : {"Note", "photo", "other", "", "image "}) EXPECT_EQ(item_kind_from_word(w), ItemKind::Other);
}

}  // namespace
}  // namespace tamsorel::store_test
