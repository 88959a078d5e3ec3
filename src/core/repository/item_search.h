#pragma once
// The item search: the filter and sort order of the item lists as records, and the statements
// that find one page of matching items and the number of all matches. The caller holds the
// database lock.

#include "error/result.h"
#include "repository/database.h"
#include "repository/item.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamsorel {

enum class TagMode { And, Or };

enum class SortKey {
    ImportedDesc,
    ImportedAsc,
    ModifiedDesc,
    ModifiedAsc,
    CreatedDesc,
    CreatedAsc,
    NameAsc,
    NameDesc,
    SizeDesc,
    SizeAsc,
};

struct ItemFilter {
    std::optional<std::string> text;
    std::vector<std::string> tag_ids;
    TagMode tag_mode = TagMode::And;
    bool untagged_only = false;
    std::vector<ItemKind> kinds;
    bool in_trash = false;
    bool has_location = false;
    std::optional<int64_t> modified_from;
    std::optional<int64_t> modified_to;
    std::optional<int64_t> created_from;
    std::optional<int64_t> created_to;
    std::optional<std::vector<std::string>> ids;  // absent: no restriction; empty: nothing

    bool operator==(const ItemFilter&) const = default;
};

struct ItemSearchPage {
    std::vector<Item> items;  // the page, in the sort order
    int64_t total = 0;        // all matches
};

// One COUNT and one page statement with the same condition and parameters (see
// build_item_condition). `limit` and `offset` are used as given; the order's last term is the
// id in the same direction, so pages never overlap.
Result<ItemSearchPage> search_items(Connection& conn, const ItemFilter& filter, SortKey sort, int64_t limit,
                                    int64_t offset);

// The page statement of search_items alone.
Result<std::vector<Item>> search_page(Connection& conn, const ItemFilter& filter, SortKey sort, int64_t limit,
                                      int64_t offset);

// The COUNT statement of search_items alone: the number of all matches.
Result<int64_t> count_matches(Connection& conn, const ItemFilter& filter);

}  // namespace tamsorel
