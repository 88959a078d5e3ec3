/*
 * Declares the four smart filter commands; each takes the App and its parsed Args and returns a
 * Json reply or an AppError.
 */
#pragma once
// Smart filters.

#include "app/app_state.h"
#include "app/args.h"
#include "error/result.h"

#include <string>

namespace tamsorel::commands {

Result<Json> smart_filters_list(App& app, const Args& args);
Result<Json> smart_filter_create(App& app, const Args& args);
Result<Json> smart_filter_rename(App& app, const Args& args);
Result<Json> smart_filter_delete(App& app, const Args& args);

}  // namespace tamsorel::commands
