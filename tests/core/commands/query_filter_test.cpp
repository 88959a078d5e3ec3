// The filter argument of items_query other than text.

#include "open_library_test.h"

#include <algorithm>

namespace tamsorel::testing {
namespace {

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

class QueryFilterTest : public OpenLibraryTest {
protected:
    std::vector<std::string> match(const Json& filter) { return sorted(find(filter)); }
};

// Which items each condition matches is the item query's rule (tests/core/services); here, that
// the filter argument reaches it and how the reply counts.

TEST_F(QueryFilterTest, TheFilterArgumentReachesTheQueryAndTotalCountsEveryMatch) {
    const auto items = add_items(library(), {{.file_name = "a.txt"}, {.file_name = "b.png"}, {.file_name = "c.txt"}});
    const auto a = items[0].id, b = items[1].id, c = items[2].id;
    const auto t1 = create_tag("赤");
    add_tags({a, b}, {t1});

    EXPECT_EQ(match({{"tagIds", {t1}}}), sorted({a, b}));
    EXPECT_EQ(match({{"tagIds", {t1}}, {"kinds", {"image"}}}), sorted({b}));
    Json reply = query({{"filter", {{"untaggedOnly", false}, {"ids", {a, c, "unknown"}}}}, {"limit", 1}});
    EXPECT_EQ(reply["total"], 2);
    EXPECT_EQ(reply["items"].size(), 1u);
    Json none = query({{"filter", {{"ids", Json::array()}}}});
    EXPECT_EQ(none["items"], Json::array());
    EXPECT_EQ(none["total"], 0);
}

TEST_F(QueryFilterTest, ListArgumentsOfAnyLengthAreRead) {
    const auto a = add_item(library(), {.file_name = "a.txt"}).id;
    Json ids = Json::array();
    for (int i = 0; i < 40'000; ++i) ids.push_back("missing-" + std::to_string(i));
    ids[20'000] = a;
    EXPECT_EQ(match({{"ids", ids}}), sorted({a}));
}

}  // namespace
}  // namespace tamsorel::testing
