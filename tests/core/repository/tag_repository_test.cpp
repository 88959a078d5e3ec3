/*
 * Checks the tag repository's functions against the fixture's library. They cover name lookups for
 * tags, tag groups and smart filters, the order and item counts of listings, item–tag pairs and
 * tag counts for a selection of item ids, links between items, and rejection of wrongly typed
 * columns. Reads go through `with_connection` and writes through `with_transaction`. Fixture
 * helpers such as `insert_tag`, `insert`, `run_sql` and `count_rows` set up rows directly or read
 * them back.
 */
#include "repository/tag_repository.h"

#include "store_fixture.h"

#include <algorithm>

namespace tamsorel::store_test {
namespace {

class Tags : public LibraryTest {};

TEST_F(Tags, NameLookupsFoldAsciiCaseOnly) {
    insert_tag("t1", "Foo");
    insert_tag("t2", "Äpfel");
    run_sql(*lib, "INSERT INTO tag_groups (id, name, color) VALUES ('g1', 'Work', '#112233');"
              "INSERT INTO smart_filters (id, name, query, created_at) VALUES ('s1', 'Recent', '{}', 1);");
    auto tag = [&](std::string_view n) {
        return with_connection(lib->db, [&](Connection& c) { return find_tag_by_name(c, n); }).value();
    };
    auto group = [&](std::string_view n) {
        return with_connection(lib->db, [&](Connection& c) { return find_tag_group_by_name(c, n); }).value();
    };
    auto filter = [&](std::string_view n) {
        return with_connection(lib->db, [&](Connection& c) { return find_smart_filter_id_by_name(c, n); }).value();
    };
    // "fOO" finds "Foo" because ASCII letters fold. Full-width letters and a lowercase "ä" are
    // different characters, so they find nothing.
    ASSERT_TRUE(tag("fOO"));
    EXPECT_EQ(*tag("fOO"), (Tag{"t1", "Foo", std::nullopt, 0, 0}));
    EXPECT_FALSE(tag("ＦＯＯ"));  // full-width letters
    EXPECT_FALSE(tag("äpfel"));   // non-ASCII case
    EXPECT_TRUE(tag("Äpfel"));
    ASSERT_TRUE(group("WORK"));
    EXPECT_EQ(group("WORK")->color, "#112233");
    EXPECT_EQ(filter("recent"), "s1");
    // Names match whole, so a longer name starting with the same letters finds nothing.
    EXPECT_FALSE(filter("Recently"));

    // "RECENT" differs from the existing "Recent" only in ASCII case, yet insertion is refused
    // with a Db error, so uniqueness folds case as lookups do.
    auto dup = with_transaction(lib->db, [](Connection& c) { return insert_smart_filter(c, "s2", "RECENT", "{}", 2); });
    ASSERT_FALSE(dup.ok());
    EXPECT_EQ(dup.error().kind(), ErrorKind::Db);
}

TEST_F(Tags, ListCountsLiveItemsOnceAndKeepsEmptyTags) {
    insert_tag("t1", "beta");
    insert_tag("t2", "Alpha");
    // With the third argument -1, gamma comes ahead of the other tags in the expected list.
    insert_tag("t3", "gamma", -1);
    insert_tag("t4", "delta");
    insert(sample_item("a"), "", {"t1", "t2"});
    insert(sample_item("b"), "", {"t1"});
    insert(sample_item("c"), "", {"t2"});
    // Trashing c leaves Alpha counted for a alone, while beta stays at 2 and the untagged gamma
    // and delta stay listed with 0.
    run_sql(*lib, "UPDATE items SET trashed_at = 1 WHERE id = 'c'");
    auto list = with_connection(lib->db, [](Connection& c) { return list_tags_with_counts(c); });
    ASSERT_TRUE(list.ok()) << list.error().text();
    std::vector<std::pair<std::string, int64_t>> got;
    for (const auto& t : list.value()) got.emplace_back(t.name, t.item_count);
    using P = std::vector<std::pair<std::string, int64_t>>;
    EXPECT_EQ(got, (P{{"gamma", 0}, {"Alpha", 1}, {"beta", 2}, {"delta", 0}}));
}

TEST_F(Tags, GroupsAndFiltersKeepTheirOrder) {
    // The sort_order -5 puts z first. The two ties at 0 come out as "A" before "b".
    run_sql(*lib, "INSERT INTO tag_groups (id, name, sort_order) VALUES ('g1', 'b', 0), ('g2', 'A', 0), ('g3', 'z', -5);");
    auto groups = with_connection(lib->db, [](Connection& c) { return list_tag_groups(c); });
    ASSERT_TRUE(groups.ok());
    std::vector<std::string> names;
    for (const auto& g : groups.value()) names.push_back(g.name);
    EXPECT_EQ(names, (std::vector<std::string>{"z", "A", "b"}));

    ASSERT_TRUE(with_transaction(lib->db, [](Connection& c) -> Status {
                    TAM_TRY(insert_smart_filter(c, "s1", "later", "{\"text\":\"a\"}", 200));
                    TAM_TRY(insert_smart_filter(c, "s2", "earlier", "{}", 100));
                    return {};
                }).ok());
    auto filters = with_connection(lib->db, [](Connection& c) { return list_smart_filters(c); });
    ASSERT_TRUE(filters.ok());
    ASSERT_EQ(filters.value().size(), 2u);
    // The filter created at 100 is listed ahead of the one created at 200.
    EXPECT_EQ(filters.value()[0], (SmartFilter{"s2", "earlier", "{}", 0}));
    EXPECT_EQ(filters.value()[1].query, "{\"text\":\"a\"}");
}

TEST_F(Tags, ItemTagPairsAndCountsOfASelection) {
    insert_tag("t1", "a");
    insert_tag("t2", "b");
    insert(sample_item("x"), "", {"t1", "t2"});
    insert(sample_item("y"), "", {"t1"});
    insert(sample_item("z"));
    // "z" has no tags and "nope" is no item, so only x's two pairs come back.
    auto pairs = with_connection(lib->db, [](Connection& c) { return load_item_tag_pairs(c, {"x", "z", "nope"}); });
    ASSERT_TRUE(pairs.ok());
    auto p = pairs.value();
    // Sorted before comparing, so the test does not depend on the order rows come back in.
    std::sort(p.begin(), p.end(), [](auto& l, auto& r) { return l.tag_id < r.tag_id; });
    EXPECT_EQ(p, (std::vector<ItemTagPair>{{"x", "t1"}, {"x", "t2"}}));
    auto empty = with_connection(lib->db, [](Connection& c) { return load_item_tag_pairs(c, {}); });
    EXPECT_TRUE(empty.value().empty());

    auto counts = with_connection(lib->db, [](Connection& c) -> Result<std::vector<TagCount>> {
        TAM_ASSIGN(auto v, load_tag_counts(c, {"x", "y"}));
        std::sort(v.begin(), v.end(), [](auto& l, auto& r) { return l.tag_id < r.tag_id; });
        return v;
    });
    // t1 is on both x and y, giving 2; t2 is only on x, giving 1.
    EXPECT_EQ(counts.value(), (std::vector<TagCount>{{"t1", 2}, {"t2", 1}}));

    // The list is never split: past SQLite's limit the statement fails.
    std::vector<std::string> many(32767, "x");
    auto too_many = with_connection(lib->db, [&](Connection& c) { return load_item_tag_pairs(c, many); });
    ASSERT_FALSE(too_many.ok());
    EXPECT_EQ(too_many.error().text(), "too many SQL variables");
    many.pop_back();
    EXPECT_TRUE(with_connection(lib->db, [&](Connection& c) { return load_item_tag_pairs(c, many); }).ok());
}

TEST_F(Tags, LinksKeepTheirFirstTimeAndNeedBothItems) {
    insert(sample_item("a"));
    insert(sample_item("b"));
    auto link = [&](const char* from, const char* to, int64_t at) {
        // Each link is made in its own transaction, so a failing link cannot undo earlier ones.
        return with_transaction(lib->db, [&](Connection& c) { return add_item_link(c, from, to, at); });
    };
    ASSERT_TRUE(link("a", "b", 10).ok());
    ASSERT_TRUE(link("a", "b", 20).ok());
    ASSERT_TRUE(link("b", "a", 30).ok());
    // Repeating a→b at 20 adds nothing and keeps its time 10, while b→a counts as a second row.
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM item_links"), 2);
    EXPECT_EQ(count_rows(*lib, "SELECT created_at FROM item_links WHERE from_id = 'a'"), 10);
    auto bad = link("a", "missing", 1);
    ASSERT_FALSE(bad.ok());
    // A link to an item that does not exist is refused by the foreign key and reported with
    // SQLite's message.
    EXPECT_EQ(bad.error().text(), "FOREIGN KEY constraint failed");
}

TEST_F(Tags, ReadersRefuseWrongTypes) {
    // sort_order holds the text 'first'. The reader refuses it, naming column index 3 in the
    // error.
    run_sql(*lib, "INSERT INTO tags (id, name, created_at, sort_order) VALUES ('t1', 'a', 0, 'first')");
    auto list = with_connection(lib->db, [](Connection& c) { return list_tags_with_counts(c); });
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error().text(), "Invalid column type Text at index: 3, name: sort_order");
}

}  // namespace
}  // namespace tamsorel::store_test
