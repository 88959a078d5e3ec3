#pragma once
// The item query and the map's item positions.

#include "app/app_state.h"
#include "app/args.h"
#include "error/result.h"

#include <string>

namespace tamsorel::commands {

Result<Json> items_query(App& app, const Args& args);
Result<Json> items_locations(App& app, const Args& args);

// Argument readers used by the dispatcher: empty when acceptable, else what is wrong.
std::string check_item_filter(const Json& value);
std::string check_sort_key(const Json& value);

}  // namespace tamsorel::commands
