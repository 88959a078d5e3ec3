#include "commands/tag_commands.h"

#include "commands/not_implemented.h"

namespace tamsorel::commands {

Result<Json> tags_list(App&, const Args&) { return not_implemented("tags_list"); }
Result<Json> tag_create(App&, const Args&) { return not_implemented("tag_create"); }
Result<Json> tag_rename(App&, const Args&) { return not_implemented("tag_rename"); }
Result<Json> tag_delete(App&, const Args&) { return not_implemented("tag_delete"); }
Result<Json> tag_merge(App&, const Args&) { return not_implemented("tag_merge"); }
Result<Json> tag_set_group(App&, const Args&) { return not_implemented("tag_set_group"); }
Result<Json> items_add_tags(App&, const Args&) { return not_implemented("items_add_tags"); }
Result<Json> items_remove_tags(App&, const Args&) { return not_implemented("items_remove_tags"); }
Result<Json> items_tags(App&, const Args&) { return not_implemented("items_tags"); }
Result<Json> tag_groups_list(App&, const Args&) { return not_implemented("tag_groups_list"); }
Result<Json> tag_group_create(App&, const Args&) { return not_implemented("tag_group_create"); }
Result<Json> tag_group_rename(App&, const Args&) { return not_implemented("tag_group_rename"); }
Result<Json> tag_group_delete(App&, const Args&) { return not_implemented("tag_group_delete"); }
Result<Json> tag_group_set_color(App&, const Args&) { return not_implemented("tag_group_set_color"); }

}  // namespace tamsorel::commands
