#include "commands/library_commands.h"

#include "commands/not_implemented.h"

namespace tamsorel::commands {

Result<Json> library_create(App&, const Args&) { return not_implemented("library_create"); }
Result<Json> library_open(App&, const Args&) { return not_implemented("library_open"); }
Result<Json> library_close(App&, const Args&) { return not_implemented("library_close"); }
Result<Json> library_recent(App&, const Args&) { return not_implemented("library_recent"); }
Result<Json> library_recent_remove(App&, const Args&) { return not_implemented("library_recent_remove"); }
Result<Json> library_check(App&, const Args&) { return not_implemented("library_check"); }

}  // namespace tamsorel::commands
