#pragma once
// The item query and the map's item positions; the query's page and its count as two commands of
// their own, so a window can draw the page before the count is known.

#include "app/app_state.h"
#include "app/args.h"
#include "app/dispatcher.h"
#include "error/result.h"

#include <any>

namespace tamsorel::commands {

Result<Json> items_query(App& app, const Args& args);
Result<Json> items_locations(App& app, const Args& args);
// items_query's page alone: {"items": [...]}, same arguments, and an optional "purpose" text that
// names a caller beside the grid (see CommandRequest: requests of one purpose replace each other).
// A Background command, like items_count: a search typed on must not hold the requests that
// come meanwhile.
BackgroundOutcome items_page(App& app, const Args& args, const GiveWay& give_way);
// items_query's total alone, as an integer. A Background command: while it counts on the command
// thread it gives way to any request that waits.
BackgroundOutcome items_count(App& app, const Args& args, const GiveWay& give_way);

// Argument readers used by the dispatcher: an ItemFilter and a SortKey.
Result<std::any> read_item_filter(const Json& value);
Result<std::any> read_sort_key(const Json& value);

}  // namespace tamsorel::commands
