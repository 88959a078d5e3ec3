#pragma once
// The three import commands.

#include "app/app_state.h"
#include "app/args.h"
#include "error/result.h"

#include <any>

namespace tamsorel::commands {

Result<Json> items_import(App& app, const Args& args);
Result<Json> items_import_url(App& app, const Args& args);
Result<Json> items_import_clipboard(App& app, const Args& args);

// Argument reader used by the dispatcher: the ImportOptions of an object (keys
// "exifToModified", "exifToCreated", each a boolean when present) or of an array of at most two
// booleans in that order.
Result<std::any> read_import_options(const Json& value);

}  // namespace tamsorel::commands
