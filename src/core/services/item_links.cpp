/*
 * Reads, adds and removes directed links between items. item_links reads an item's outgoing and
 * incoming links and their tag ids under one database lock, then builds the views, with their
 * thumbnail tests, after the lock is released. add_link checks both items with their own short
 * lookups before its transaction. add_links_to checks each source inside its single transaction.
 */
#include "services/item_links.h"

#include "repository/item_repository.h"
#include "repository/tag_repository.h"
#include "services/item_service.h"
#include "util/clock.h"

#include <map>

namespace tamsorel {
namespace {

// Everything item_links reads under the lock: both lists, and the tag ids of every item in either
// list, grouped by item id.
struct LinkRows {
    std::vector<Item> links;
    std::vector<Item> backlinks;
    std::map<std::string, std::vector<std::string>> tags;
};

}  // namespace

Result<ItemLinks> item_links(Library& library, std::string_view id) {
    auto read = [&](Connection& conn) -> Result<LinkRows> {
        LinkRows rows;
        TAM_ASSIGN(rows.links, list_linked_items(conn, id, false));
        TAM_ASSIGN(rows.backlinks, list_linked_items(conn, id, true));
        // The ids of both lists are gathered so that one load_item_tag_pairs call fetches the tags
        // for all of them.
        std::vector<std::string> ids;
        for (const auto& item : rows.links) ids.push_back(item.id);
        for (const auto& item : rows.backlinks) ids.push_back(item.id);
        TAM_ASSIGN(std::vector<ItemTagPair> pairs, load_item_tag_pairs(conn, ids));
        for (auto& pair : pairs) rows.tags[pair.item_id].push_back(std::move(pair.tag_id));
        return rows;
    };
    TAM_ASSIGN(LinkRows rows, with_connection(library.db, read));
    // Thumbnail tests touch only the file system: done after the database lock is released.
    ItemLinks out;
    // Both calls read the same map. build_item_views copies each list out of the map rather than
    // moving it, so an item found in both lists gets its tags in both views.
    out.links = build_item_views(library, std::move(rows.links), rows.tags);
    out.backlinks = build_item_views(library, std::move(rows.backlinks), rows.tags);
    return out;
}

Status add_link(Library& library, std::string_view from, std::string_view to) {
    if (from == to) return AppError::invalid_input("自分自身へはリンクできません");
    // Each lookup takes its own short database lock, outside the transaction that follows.
    TAM_TRY(find_item(library, from));
    TAM_TRY(find_item(library, to));
    return with_transaction(library.db, [&](Connection& conn) {
        return add_item_link(conn, from, to, now_unix_seconds());
    });
}

Status remove_link(Library& library, std::string_view from, std::string_view to) {
    return with_transaction(library.db, [&](Connection& conn) { return remove_item_link(conn, from, to); });
}

Status add_links_to(Library& library, const std::vector<std::string>& from_ids, std::string_view to) {
    TAM_TRY(find_item(library, to));
    return with_transaction(library.db, [&](Connection& conn) -> Status {
        // Taken once, so every link made by this call carries the same time stamp.
        const int64_t now = now_unix_seconds();
        for (const auto& from : from_ids) {
            if (from == to) continue;
            // get_item is used instead of find_item so that a missing source is skipped rather
            // than failing the whole transaction.
            TAM_ASSIGN(std::optional<Item> item, get_item(conn, from));
            if (!item) continue;
            TAM_TRY(add_item_link(conn, from, to, now));
        }
        return {};
    });
}

}  // namespace tamsorel
