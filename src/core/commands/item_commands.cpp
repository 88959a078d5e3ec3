#include "commands/item_commands.h"

#include "commands/not_implemented.h"

namespace tamsorel::commands {

Result<Json> items_trash(App&, const Args&) { return not_implemented("items_trash"); }
Result<Json> items_restore(App&, const Args&) { return not_implemented("items_restore"); }
Result<Json> items_delete_permanently(App&, const Args&) { return not_implemented("items_delete_permanently"); }
Result<Json> items_export(App&, const Args&) { return not_implemented("items_export"); }
Result<Json> item_rename(App&, const Args&) { return not_implemented("item_rename"); }
Result<Json> item_set_location(App&, const Args&) { return not_implemented("item_set_location"); }
Result<Json> items_set_location(App&, const Args&) { return not_implemented("items_set_location"); }
Result<Json> item_exif(App&, const Args&) { return not_implemented("item_exif"); }
Result<Json> item_links(App&, const Args&) { return not_implemented("item_links"); }
Result<Json> item_link_add(App&, const Args&) { return not_implemented("item_link_add"); }
Result<Json> item_link_remove(App&, const Args&) { return not_implemented("item_link_remove"); }
Result<Json> items_link_add(App&, const Args&) { return not_implemented("items_link_add"); }
Result<Json> item_open_external(App&, const Args&) { return not_implemented("item_open_external"); }
Result<Json> item_open_with(App&, const Args&) { return not_implemented("item_open_with"); }
Result<Json> item_reveal(App&, const Args&) { return not_implemented("item_reveal"); }
Result<Json> items_refresh_external(App&, const Args&) { return not_implemented("items_refresh_external"); }

}  // namespace tamsorel::commands
