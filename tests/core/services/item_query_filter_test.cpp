// The conditions of the item query other than text: tags, kinds, trash, position, time ranges
// and id lists. Filters are written as the window sends them and read by the filter reader.

#include "query_checks.h"
#include "util/concat.h"

#include <climits>
#include <string>
#include <vector>

namespace tamsorel::testing {
namespace {

class ItemQueryFilterTest : public ServiceTest {
protected:
    // Adds a tag and returns its id.
    std::string tag(std::string_view name) { return add_tag(library(), name).id; }
    // Returns the first page of results, which also carries the total.
    ItemQueryPage page(const Json& filter) { return first_page(library(), filter); }
    // Returns the sorted ids that the filter matches.
    std::vector<std::string> match(const Json& filter) { return matching(library(), filter); }
};

TEST_F(ItemQueryFilterTest, TagModesAndUntagged) {
    const auto items = add_items(library(), {{.file_name = "a.txt"}, {.file_name = "b.txt"},
                                             {.file_name = "c.txt"}, {.file_name = "d.txt"}});
    const auto a = items[0].id, b = items[1].id, c = items[2].id, d = items[3].id;
    const auto t1 = tag("赤"), t2 = tag("青");
    tag_items(library(), {a}, {t1});
    tag_items(library(), {a}, {t2});
    tag_items(library(), {b}, {t1});
    tag_items(library(), {c}, {t2});

    // With no mode given, tags combine as "and".
    EXPECT_EQ(match({{"tagIds", {t1, t2}}}), sorted({a}));
    EXPECT_EQ(match({{"tagIds", {t1, t2}}, {"tagMode", "and"}}), sorted({a}));
    // Under "or", a carries both tags but is listed once.
    EXPECT_EQ(match({{"tagIds", {t1, t2}}, {"tagMode", "or"}}), sorted({a, b, c}));  // a once
    EXPECT_EQ(match({{"tagIds", {t1, t1}}}), sorted({a, b}));  // a repeated id is one tag
    EXPECT_EQ(match({{"untaggedOnly", true}}), sorted({d}));
    // Untagged-only together with a tag can match nothing.
    EXPECT_EQ(match({{"untaggedOnly", true}, {"tagIds", {t1}}}), sorted({}));
    // An empty tag list adds no condition, so all four items match.
    EXPECT_EQ(match({{"tagIds", Json::array()}}).size(), 4u);

    // The total counts distinct items, so it is 3 and not 4.
    EXPECT_EQ(page({{"tagIds", {t1, t2}}, {"tagMode", "or"}}).total, 3);
}

TEST_F(ItemQueryFilterTest, KindsTrashAndPosition) {
    const auto img = add_item(library(), {.file_name = "img.png"}).id;
    const auto note = add_item(library(), {.file_name = "note.md"}).id;
    const auto doc = add_item(library(), {.file_name = "doc.txt", .latitude = 35.0, .longitude = 139.0}).id;
    const auto half = add_item(library(), {.file_name = "half.txt", .latitude = 35.0}).id;
    const auto gone = add_item(library(), {.file_name = "gone.png", .trashed_at = 1'700'000'100}).id;
    const auto gone_here =
        add_item(library(), {.file_name = "gone here.txt", .latitude = 1.0, .longitude = 2.0, .trashed_at = 5}).id;

    EXPECT_EQ(match({{"kinds", {"image"}}}), sorted({img}));
    EXPECT_EQ(match({{"kinds", {"image", "image"}}}), sorted({img}));
    EXPECT_EQ(match({{"kinds", {"note", "image"}}}), sorted({img, note}));
    // An empty kinds list adds no condition, but trashed items stay out unless the trash is asked
    // for.
    EXPECT_EQ(match({{"kinds", Json::array()}}), sorted({img, note, doc, half}));
    EXPECT_EQ(match({{"kinds", {"other"}}}), sorted({}));
    EXPECT_EQ(match({{"inTrash", true}}), sorted({gone, gone_here}));
    EXPECT_EQ(match({{"inTrash", true}, {"kinds", {"image"}}}), sorted({gone}));
    // half has only a latitude, so it does not count as having a location.
    EXPECT_EQ(match({{"hasLocation", true}}), sorted({doc}));  // both coordinates needed
    EXPECT_EQ(match({{"hasLocation", true}, {"inTrash", true}}), sorted({gone_here}));
    // False for either flag means no trash and no location condition; doc still matches.
    EXPECT_EQ(match({{"inTrash", false}, {"hasLocation", false}}), sorted({img, note, doc, half}));
}

TEST_F(ItemQueryFilterTest, TimeRangesIncludeTheirStartAndExcludeTheirEnd) {
    const auto early = add_item(library(), {.file_name = "early.txt", .modified_at = 99, .created_at = 9}).id;
    const auto at = add_item(library(), {.file_name = "at.txt", .modified_at = 100, .created_at = 10}).id;
    const auto late = add_item(library(), {.file_name = "late.txt", .modified_at = 200, .created_at = 20}).id;

    // From-bounds are inclusive and to-bounds exclusive, so from 100 to 100 is empty and from 100
    // to 101 holds only at.
    EXPECT_EQ(match({{"modifiedFrom", 100}}), sorted({at, late}));
    EXPECT_EQ(match({{"modifiedTo", 100}}), sorted({early}));
    EXPECT_EQ(match({{"modifiedFrom", 100}, {"modifiedTo", 100}}), sorted({}));
    EXPECT_EQ(match({{"modifiedFrom", 100}, {"modifiedTo", 101}}), sorted({at}));
    EXPECT_EQ(match({{"createdFrom", 10}, {"createdTo", 20}}), sorted({at}));
    EXPECT_EQ(match({{"createdFrom", 21}}), sorted({}));
    // A null bound is the same as no bound.
    EXPECT_EQ(match({{"createdTo", nullptr}, {"modifiedFrom", nullptr}}), sorted({early, at, late}));
    // The extreme i64 bounds still match everything.
    EXPECT_EQ(match({{"modifiedFrom", INT64_MIN}, {"modifiedTo", INT64_MAX}}), sorted({early, at, late}));
    // Ranges combine with kinds.
    EXPECT_EQ(match({{"modifiedFrom", 100}, {"kinds", {"image"}}}), sorted({}));
}

TEST_F(ItemQueryFilterTest, IdLists) {
    const auto items = add_items(library(), {{.file_name = "a.txt"}, {.file_name = "b.txt"}, {.file_name = "c.txt"}});
    const auto a = items[0].id, b = items[1].id;

    // Unknown ids are ignored.
    EXPECT_EQ(match({{"ids", {a, b, "unknown"}}}), sorted({a, b}));
    EXPECT_EQ(match({{"ids", {a, a}}}), sorted({a}));
    // A null ids list adds no condition, while the empty array below matches nothing at all.
    EXPECT_EQ(match({{"ids", nullptr}}).size(), 3u);
    const ItemQueryPage none = page({{"ids", Json::array()}});
    EXPECT_TRUE(none.items.empty());
    EXPECT_EQ(none.total, 0);
}

TEST_F(ItemQueryFilterTest, ListsOfAnyLengthWork) {
    std::vector<ItemSpec> specs;
    for (int i = 0; i < 50; ++i) specs.push_back({.file_name = "item " + std::to_string(i) + ".txt"});
    const auto items = add_items(library(), specs);

    // 40 000 ids, three of them real: more than SQLite's limit on bound parameters.
    Json ids = Json::array();
    // Filler ids that match no item.
    for (int i = 0; i < 40'000; ++i) ids.push_back("missing-" + std::to_string(i));
    // Real ids at the start, the middle and the last slot, so a list split into chunks must keep
    // all three.
    ids[7] = items[3].id;
    ids[20'000] = items[10].id;
    ids[39'999] = items[42].id;
    const ItemQueryPage found = page({{"ids", ids}});
    EXPECT_EQ(found.total, 3);
    EXPECT_EQ(sorted(ids_of(found)), sorted({items[3].id, items[10].id, items[42].id}));

    // Long tag and kind lists too.
    const auto t = tag("多い");
    tag_items(library(), {items[5].id}, {t});
    Json tag_ids = Json::array();
    // Only slot 123 holds a real tag id.
    for (int i = 0; i < 40'000; ++i) tag_ids.push_back(i == 123 ? t : "missing-" + std::to_string(i));
    EXPECT_EQ(match({{"tagIds", tag_ids}, {"tagMode", "or"}}), sorted({items[5].id}));
    // "and" over many listed tags: no item carries them all.
    EXPECT_EQ(match({{"tagIds", tag_ids}}), sorted({}));
    Json kinds = Json::array();
    // 40 000 copies of one kind still act as one kind and match all 50 items.
    for (int i = 0; i < 40'000; ++i) kinds.push_back("document");
    EXPECT_EQ(match({{"kinds", kinds}}).size(), 50u);
}

TEST_F(ItemQueryFilterTest, ListsJustAtTheInlineLimitAndPastIt) {
    const auto a = add_item(library(), {.file_name = "a.txt"}).id;
    // The counts 499, 500 and 501 sit around the inline limit named in the test.
    for (std::size_t n : {std::size_t{499}, std::size_t{500}, std::size_t{501}}) {
        Json ids = Json::array();
        // Fillers first, so the real id is always the last entry.
        for (std::size_t i = 0; i + 1 < n; ++i) ids.push_back(concat("x", std::to_string(i)));
        ids.push_back(a);
        EXPECT_EQ(match({{"ids", ids}}), sorted({a})) << n;
    }
}

}  // namespace
}  // namespace tamsorel::testing
