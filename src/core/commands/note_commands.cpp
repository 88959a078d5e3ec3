#include "commands/note_commands.h"

#include "commands/not_implemented.h"

namespace tamsorel::commands {

Result<Json> note_create(App&, const Args&) { return not_implemented("note_create"); }
Result<Json> note_read(App&, const Args&) { return not_implemented("note_read"); }
Result<Json> note_write(App&, const Args&) { return not_implemented("note_write"); }

}  // namespace tamsorel::commands
