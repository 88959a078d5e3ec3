#pragma once
// Directed links between items: at most one per ordered pair, never from an item to itself.
// The caller holds the `library` lock.

#include "error/result.h"
#include "library/library.h"
#include "services/item_query.h"

#include <string>
#include <string_view>
#include <vector>

namespace tamsorel {

struct ItemLinks {
    std::vector<ItemView> links;      // items `id` links to, oldest link first
    std::vector<ItemView> backlinks;  // items linking to `id`, oldest link first
};

// Both lists, trashed items included; an unknown id gives two empty lists.
Result<ItemLinks> item_links(Library& library, std::string_view id);

// Links `from` to `to` (an existing link keeps its first time). Refuses a self-link before any
// lookup, then a missing `from`, then a missing `to`.
Status add_link(Library& library, std::string_view from, std::string_view to);

// Removes the link from `from` to `to` only; no such link is no error.
Status remove_link(Library& library, std::string_view from, std::string_view to);

// Links every item of `from_ids` to `to` in one transaction with one time stamp. `to` must
// exist; sources equal to `to` or naming no item are skipped.
Status add_links_to(Library& library, const std::vector<std::string>& from_ids, std::string_view to);

}  // namespace tamsorel
