/*
 * Turns the query commands into reads of the open library. Each command reads its filter, and the
 * paged ones also read sort, limit and offset through page_window. It then runs the query inside
 * with_library and shapes the result with the reply_json builders. items_page and items_count pass
 * give_way.asked() down as a poll; a nullopt from the query becomes kGaveWay, so waiting requests
 * run first. read_item_filter and read_sort_key wrap parsed arguments in std::any for the
 * dispatcher's argument readers.
 */
#include "commands/item_query_commands.h"

#include "commands/reply_json.h"
#include "services/item_filter.h"
#include "services/item_query.h"

#include <algorithm>

namespace tamsorel::commands {

namespace {

// The values used when an argument is left out: newest imported first, kDefaultPageLimit rows,
// starting at the first row.
struct PageWindow {
    SortKey sort = SortKey::ImportedDesc;
    int64_t limit = kDefaultPageLimit;
    int64_t offset = 0;
};

// The sort, limit and offset arguments with their defaults and clamps.
PageWindow page_window(const Args& args) {
    PageWindow w;
    if (const SortKey* given_sort = args.opt_custom<SortKey>("sort")) w.sort = *given_sort;
    if (const std::optional<int64_t> given_limit = args.opt_int("limit")) {
        // A given limit is pulled into 1..kMaxPageLimit, so 0 or -5 becomes 1 and anything above
        // the maximum becomes kMaxPageLimit.
        w.limit = std::clamp<int64_t>(*given_limit, 1, kMaxPageLimit);
    }
    const std::optional<int64_t> given_offset = args.opt_int("offset");
    // A zero, negative or absent offset reads as 0 rather than failing, so offset -10 starts at
    // the first row.
    w.offset = given_offset && *given_offset > 0 ? *given_offset : 0;
    return w;
}

}  // namespace

Result<Json> items_query(App& app, const Args& args) {
    const ItemFilter& filter = args.custom<ItemFilter>("filter");
    const PageWindow w = page_window(args);
    TAM_ASSIGN(ItemQueryPage page, with_library(app.state, [&](Library& library) {
                   return query_items(library, filter, w.sort, w.limit, w.offset);
               }));
    return item_query_page_json(page);
}

BackgroundOutcome items_page(App& app, const Args& args, const GiveWay& give_way) {
    const ItemFilter& filter = args.custom<ItemFilter>("filter");
    const PageWindow w = page_window(args);
    TAM_ASSIGN(std::optional<std::vector<ItemView>> items, with_library(app.state, [&](Library& library) {
                   return query_item_page(library, filter, w.sort, w.limit, w.offset, [&] { return give_way.asked(); });
               }));
    if (!items) return kGaveWay;  // read again after the waiting requests
    return item_page_json(*items);
}

BackgroundOutcome items_count(App& app, const Args& args, const GiveWay& give_way) {
    const ItemFilter& filter = args.custom<ItemFilter>("filter");
    TAM_ASSIGN(std::optional<int64_t> total, with_library(app.state, [&](Library& library) {
                   return count_query_items(library, filter, [&] { return give_way.asked(); });
               }));
    if (!total) return kGaveWay;  // counted again after the waiting requests
    return Json(*total);
}

Result<Json> items_locations(App& app, const Args& args) {
    ItemFilter filter = args.custom<ItemFilter>("filter");
    // Only items with a position are returned, whatever the caller's filter said. There is no
    // paging: at most kLocationsLimit items, newest imported first, starting from 0.
    filter.has_location = true;
    TAM_ASSIGN(ItemQueryPage page, with_library(app.state, [&](Library& library) {
                   return query_items(library, filter, SortKey::ImportedDesc, kLocationsLimit, 0);
               }));
    return item_views_json(page.items);
}

Result<std::any> read_item_filter(const Json& value) {
    TAM_ASSIGN(ItemFilter filter, item_filter_from_value(value));
    return std::any(std::move(filter));
}

Result<std::any> read_sort_key(const Json& value) {
    TAM_ASSIGN(SortKey key, sort_key_from_value(value));
    return std::any(key);
}

}  // namespace tamsorel::commands
