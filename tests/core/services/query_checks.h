#pragma once
// The item query as the service tests call it: a filter written as the window sends it, read by
// the filter reader, and the first page (default sort, the largest page) of what it matches.

#include "service_test.h"

#include "services/item_filter.h"
#include "services/item_query.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tamsorel::testing {

inline std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

inline std::vector<std::string> ids_of(const ItemQueryPage& page) {
    std::vector<std::string> ids;
    for (const auto& view : page.items) ids.push_back(view.item.id);
    return ids;
}

inline ItemQueryPage first_page(Library& library, const Json& filter) {
    auto read = item_filter_from_value(filter);
    EXPECT_TRUE(read.ok()) << filter.dump() << " -> " << read.error().message();
    if (!read.ok()) return {};
    return ok_value(query_items(library, *read, SortKey::ImportedDesc, kMaxPageLimit, 0));
}

// The ids of every item matching `filter`, sorted.
inline std::vector<std::string> matching(Library& library, const Json& filter) {
    return sorted(ids_of(first_page(library, filter)));
}

}  // namespace tamsorel::testing
