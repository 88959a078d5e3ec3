#pragma once
// Typed text kept outside the library when the library refused it (services/kept_texts.h): kept,
// listed for the open library, and put back into it as a conflict copy of its note.

#include "app/app_state.h"
#include "app/args.h"
#include "error/result.h"

namespace tamsorel::commands {

// {id, content, name, ext} → the kept text {file, path, noteId, noteName, keptAt}.
Result<Json> note_keep_outside(App& app, const Args& args);
// → the texts kept for the open library, oldest first.
Result<Json> kept_texts_list(App& app, const Args& args);
// {file} → the conflict copy made of it in the open library; the kept text is then removed.
Result<Json> kept_text_restore(App& app, const Args& args);

}  // namespace tamsorel::commands
