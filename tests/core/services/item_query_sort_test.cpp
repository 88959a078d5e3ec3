// The sort orders of the item query, each named as the window names it.

#include "query_checks.h"

#include <string>
#include <utility>
#include <vector>

namespace tamsorel::testing {
namespace {

using ItemQuerySortTest = ServiceTest;

TEST_F(ItemQuerySortTest, EverySortKeyBreaksTiesByIdInItsDirection) {
    // Ids chosen so their order is known: i1 < i2 < i3 < i4.
    add_items(library(), {
        {.file_name = "apple.txt", .size = 5, .imported_at = 10, .modified_at = 30, .created_at = 20, .id = "i1"},
        {.file_name = "Apple.txt", .size = 5, .imported_at = 10, .modified_at = 30, .created_at = 20, .id = "i2"},
        {.file_name = "banana.txt", .size = 9, .imported_at = 11, .modified_at = 31, .created_at = 21, .id = "i3"},
        {.file_name = "Ärger.txt", .size = 1, .imported_at = 9, .modified_at = 29, .created_at = 19, .id = "i4"},
    });

    using V = std::vector<std::string>;
    const std::vector<std::pair<const char*, V>> cases = {
        {"importedDesc", {"i3", "i2", "i1", "i4"}}, {"importedAsc", {"i4", "i1", "i2", "i3"}},
        {"modifiedDesc", {"i3", "i2", "i1", "i4"}}, {"modifiedAsc", {"i4", "i1", "i2", "i3"}},
        {"createdDesc", {"i3", "i2", "i1", "i4"}},  {"createdAsc", {"i4", "i1", "i2", "i3"}},
        // "apple" and "Apple" differ only in ASCII case: equal names, id order. "Ä" is not
        // folded and sorts after every ASCII letter.
        {"nameAsc", {"i1", "i2", "i3", "i4"}},      {"nameDesc", {"i4", "i3", "i2", "i1"}},
        {"sizeDesc", {"i3", "i2", "i1", "i4"}},     {"sizeAsc", {"i4", "i1", "i2", "i3"}},
    };
    for (const auto& [name, expected] : cases) {
        const SortKey key = ok_value(sort_key_from_value(Json(name)));
        const auto page = ok_value(query_items(library(), ItemFilter{}, key, kMaxPageLimit, 0));
        EXPECT_EQ(ids_of(page), expected) << name;
        // A window of the same order starts where it says.
        const auto window = ok_value(query_items(library(), ItemFilter{}, key, 2, 1));
        EXPECT_EQ(ids_of(window), V(expected.begin() + 1, expected.begin() + 3)) << name;
        EXPECT_EQ(window.total, 4) << name;
    }
}

}  // namespace
}  // namespace tamsorel::testing
