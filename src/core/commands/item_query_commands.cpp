#include "commands/item_query_commands.h"

#include "services/item_filter.h"
#include "services/item_query.h"

#include <algorithm>

namespace tamsorel::commands {
namespace {

Result<ItemFilter> filter_argument(const Args& args) {
    auto filter = item_filter_from_value(args.json("filter"));
    if (!filter.ok()) return AppError::invalid_input(filter.error().text());
    return filter;
}

}  // namespace

Result<Json> items_query(App& app, const Args& args) {
    TAM_ASSIGN(ItemFilter filter, filter_argument(args));
    SortKey sort = SortKey::ImportedDesc;
    if (const Json& s = args.json("sort"); !s.is_null()) {
        auto key = sort_key_from_value(s);
        if (!key.ok()) return AppError::invalid_input(key.error().text());
        sort = *key;
    }
    const std::optional<int64_t> given_limit = args.opt_int("limit");
    const int64_t limit = given_limit ? std::clamp<int64_t>(*given_limit, 1, kMaxPageLimit) : kDefaultPageLimit;
    const std::optional<int64_t> given_offset = args.opt_int("offset");
    const int64_t offset = given_offset && *given_offset > 0 ? *given_offset : 0;

    TAM_ASSIGN(ItemQueryPage page, with_library(app.state, [&](Library& library) {
                   return query_items(library, filter, sort, limit, offset);
               }));
    return write_item_query_page(page);
}

Result<Json> items_locations(App& app, const Args& args) {
    TAM_ASSIGN(ItemFilter filter, filter_argument(args));
    filter.has_location = true;
    TAM_ASSIGN(ItemQueryPage page, with_library(app.state, [&](Library& library) {
                   return query_items(library, filter, SortKey::ImportedDesc, kLocationsLimit, 0);
               }));
    return write_item_views(page.items);
}

std::string check_item_filter(const Json& value) {
    auto filter = item_filter_from_value(value);
    return filter.ok() ? std::string() : filter.error().text();
}

std::string check_sort_key(const Json& value) {
    auto key = sort_key_from_value(value);
    return key.ok() ? std::string() : key.error().text();
}

}  // namespace tamsorel::commands
