#include "commands/item_query_commands.h"

#include "commands/reply_json.h"
#include "services/item_filter.h"
#include "services/item_query.h"

#include <algorithm>

namespace tamsorel::commands {

Result<Json> items_query(App& app, const Args& args) {
    const ItemFilter& filter = args.custom<ItemFilter>("filter");
    const SortKey* given_sort = args.opt_custom<SortKey>("sort");
    const SortKey sort = given_sort ? *given_sort : SortKey::ImportedDesc;
    const std::optional<int64_t> given_limit = args.opt_int("limit");
    const int64_t limit = given_limit ? std::clamp<int64_t>(*given_limit, 1, kMaxPageLimit) : kDefaultPageLimit;
    const std::optional<int64_t> given_offset = args.opt_int("offset");
    const int64_t offset = given_offset && *given_offset > 0 ? *given_offset : 0;

    TAM_ASSIGN(ItemQueryPage page, with_library(app.state, [&](Library& library) {
                   return query_items(library, filter, sort, limit, offset);
               }));
    return item_query_page_json(page);
}

Result<Json> items_locations(App& app, const Args& args) {
    ItemFilter filter = args.custom<ItemFilter>("filter");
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
