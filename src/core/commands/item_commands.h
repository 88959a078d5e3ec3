/*
 * Declares the item commands. Each takes the application and its parsed arguments, and returns
 * either a JSON reply or the failure as a Result<Json>, like the library, note and tag commands.
 * There are paired single and several forms, such as item_set_location beside items_set_location
 * and item_link_add beside items_link_add.
 */
#pragma once
// Commands on items: trash, restore, delete, export, rename, position, camera, links, other programs.

#include "app/app_state.h"
#include "app/args.h"
#include "error/result.h"

#include <string>

namespace tamsorel::commands {

Result<Json> items_trash(App& app, const Args& args);
Result<Json> items_restore(App& app, const Args& args);
Result<Json> items_delete_permanently(App& app, const Args& args);
Result<Json> items_export(App& app, const Args& args);
Result<Json> item_rename(App& app, const Args& args);
Result<Json> item_set_location(App& app, const Args& args);
Result<Json> items_set_location(App& app, const Args& args);
Result<Json> item_exif(App& app, const Args& args);
Result<Json> item_links(App& app, const Args& args);
Result<Json> item_link_add(App& app, const Args& args);
Result<Json> item_link_remove(App& app, const Args& args);
Result<Json> items_link_add(App& app, const Args& args);
Result<Json> item_open_external(App& app, const Args& args);
Result<Json> item_open_with(App& app, const Args& args);
Result<Json> item_reveal(App& app, const Args& args);
Result<Json> items_refresh_external(App& app, const Args& args);

}  // namespace tamsorel::commands
