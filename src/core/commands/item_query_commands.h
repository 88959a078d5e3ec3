#pragma once
// The item query and the map's item positions.

#include "app/app_state.h"
#include "app/args.h"
#include "error/result.h"

#include <any>

namespace tamsorel::commands {

Result<Json> items_query(App& app, const Args& args);
Result<Json> items_locations(App& app, const Args& args);

// Argument readers used by the dispatcher: an ItemFilter and a SortKey.
Result<std::any> read_item_filter(const Json& value);
Result<std::any> read_sort_key(const Json& value);

}  // namespace tamsorel::commands
