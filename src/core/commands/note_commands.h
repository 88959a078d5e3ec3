#pragma once
// Notes and the internal text editor.

#include "app/app_state.h"
#include "app/args.h"
#include "error/result.h"

#include <string>

namespace tamsorel::commands {

Result<Json> note_create(App& app, const Args& args);
Result<Json> note_read(App& app, const Args& args);
// Saves the whole text; the reply is what the library now records of the file:
// {"size": bytes, "modifiedAt": Unix seconds}.
Result<Json> note_write(App& app, const Args& args);
Result<Json> note_keep_conflict_copy(App& app, const Args& args);

}  // namespace tamsorel::commands
