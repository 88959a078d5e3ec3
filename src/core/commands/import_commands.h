#pragma once
// The three import commands.

#include "app/app_state.h"
#include "app/args.h"
#include "error/result.h"

#include <string>

namespace tamsorel::commands {

Result<Json> items_import(App& app, const Args& args);
Result<Json> items_import_url(App& app, const Args& args);
Result<Json> items_import_clipboard(App& app, const Args& args);

// Argument reader used by the dispatcher: empty when acceptable, else what is wrong.
std::string check_import_options(const Json& value);

}  // namespace tamsorel::commands
