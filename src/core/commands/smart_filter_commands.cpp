#include "commands/smart_filter_commands.h"

#include "commands/not_implemented.h"

namespace tamsorel::commands {

Result<Json> smart_filters_list(App&, const Args&) { return not_implemented("smart_filters_list"); }
Result<Json> smart_filter_create(App&, const Args&) { return not_implemented("smart_filter_create"); }
Result<Json> smart_filter_rename(App&, const Args&) { return not_implemented("smart_filter_rename"); }
Result<Json> smart_filter_delete(App&, const Args&) { return not_implemented("smart_filter_delete"); }

}  // namespace tamsorel::commands
