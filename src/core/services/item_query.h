#pragma once
// The item query: a filter, a sort order and a page window to one page of item views and the
// number of all matches; and the item views themselves (an item with its tag ids and, when the
// thumbnail file exists, its path).

#include "error/result.h"
#include "library/library.h"
#include "repository/item.h"
#include "services/item_filter.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tamsorel {

struct ItemView {
    Item item;
    std::optional<std::string> thumb_path;
    std::vector<std::string> tag_ids;
};

struct ItemQueryPage {
    std::vector<ItemView> items;
    int64_t total = 0;
};

// Limits of one page.
inline constexpr int64_t kDefaultPageLimit = 200;
inline constexpr int64_t kMaxPageLimit = 1000;
inline constexpr int64_t kLocationsLimit = 10000;

// One page of the search (search_items), then the tag pairs of the page, all under one hold of the database lock (no transaction); the thumbnail tests run after it
// is released. The caller holds the library lock. `limit` and `offset` are used as given; the
// search text is taken in NFC.
Result<ItemQueryPage> query_items(Library& library, const ItemFilter& filter, SortKey sort, int64_t limit,
                                  int64_t offset);

// query_items without the count: the page's views alone. `stop` is asked while it reads; when it
// answers true the read ends early and the result is empty (nothing is wrong: ask again).
Result<std::optional<std::vector<ItemView>>> query_item_page(Library& library, const ItemFilter& filter, SortKey sort,
                                                             int64_t limit, int64_t offset,
                                                             const std::function<bool()>& stop);

// The number of all matches (the `total` of query_items). `stop` is asked while it counts; when
// it answers true the count ends early and the result is empty (nothing is wrong: ask again).
Result<std::optional<int64_t>> count_query_items(Library& library, const ItemFilter& filter,
                                                 const std::function<bool()>& stop);

// The views of `items` in their order, each with its list from `tags_by_item` (empty when the
// map has none); the map is left unchanged.
std::vector<ItemView> build_item_views(const Library& library, std::vector<Item> items,
                                       const std::map<std::string, std::vector<std::string>>& tags_by_item);

}  // namespace tamsorel
