/*
 * Declares the handlers for tags, item tagging and tag groups. All of them share the signature
 * (App&, const Args&) -> Result<Json>, so any of them can be invoked the same way and reports
 * failure through its Result.
 */
#pragma once
// Tags, item tagging and tag groups.

#include "app/app_state.h"
#include "app/args.h"
#include "error/result.h"

#include <string>

namespace tamsorel::commands {

// The listing commands ignore their Args; the parameter exists only to keep the common signature.
Result<Json> tags_list(App& app, const Args& args);
Result<Json> tag_create(App& app, const Args& args);
Result<Json> tag_rename(App& app, const Args& args);
Result<Json> tag_delete(App& app, const Args& args);
Result<Json> tag_merge(App& app, const Args& args);
Result<Json> tag_set_group(App& app, const Args& args);
Result<Json> items_add_tags(App& app, const Args& args);
Result<Json> items_remove_tags(App& app, const Args& args);
Result<Json> items_tags(App& app, const Args& args);
Result<Json> tag_groups_list(App& app, const Args& args);
Result<Json> tag_group_create(App& app, const Args& args);
Result<Json> tag_group_rename(App& app, const Args& args);
Result<Json> tag_group_delete(App& app, const Args& args);
Result<Json> tag_group_set_color(App& app, const Args& args);

}  // namespace tamsorel::commands
