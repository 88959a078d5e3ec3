#pragma once
// Library commands: create, open, close, the recent list and the integrity check.

#include "app/app_state.h"
#include "app/args.h"
#include "error/result.h"

#include <string>

namespace tamsorel::commands {

Result<Json> library_create(App& app, const Args& args);
Result<Json> library_open(App& app, const Args& args);
Result<Json> library_close(App& app, const Args& args);
Result<Json> library_recent(App& app, const Args& args);
Result<Json> library_recent_remove(App& app, const Args& args);
Result<Json> library_check(App& app, const Args& args);

}  // namespace tamsorel::commands
