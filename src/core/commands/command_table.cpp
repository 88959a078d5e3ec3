// The table of every command the interface can call: name, how it runs, its arguments in the
// order the body takes them, and the body.

#include "commands/command_table.h"

#include "commands/import_commands.h"
#include "commands/item_commands.h"
#include "commands/item_query_commands.h"
#include "commands/kept_text_commands.h"
#include "commands/library_commands.h"
#include "commands/note_commands.h"
#include "commands/smart_filter_commands.h"
#include "commands/tag_commands.h"

namespace tamsorel {

namespace {

using enum ArgType;
using enum RunMode;
namespace c = commands;

// The import commands share this failure message. It has a single "{}" placeholder for the
// failure's own text.
constexpr const char* kImportFailed = "取り込みタスクが失敗しました: {}";

}  // namespace

// Each entry gives a name, a run mode (Sync, Async or Background), the arguments as name and type,
// and the body. Only the Async entries carry a fifth field, a failure message format with one
// "{}". Custom and OptCustom arguments also name a reader, such as read_import_options, which
// turns the JSON value into a std::any. Argument names must match the keys the bodies look up:
// items_export, for example, reads "ids" and "destDir", so renaming a key means changing both
// places. The table is a function-local static, built thread-safely on the first call.
const std::vector<CommandSpec>& command_table() {
    static const std::vector<CommandSpec> table = {
        {"library_create", Sync, {{"path", PathText}}, c::library_create},
        {"library_open", Sync, {{"path", PathText}}, c::library_open},
        {"library_close", Sync, {}, c::library_close},
        {"library_recent", Sync, {}, c::library_recent},
        {"library_recent_remove", Sync, {{"path", PathText}}, c::library_recent_remove},
        {"library_check", Async, {}, c::library_check, "整合性チェックが失敗しました: {}"},
        {"items_query", Sync,
         {{"filter", Custom, c::read_item_filter}, {"sort", OptCustom, c::read_sort_key}, {"limit", OptInt},
          {"offset", OptInt}},
         c::items_query},
        {"items_locations", Sync, {{"filter", Custom, c::read_item_filter}}, c::items_locations},
        {"items_page", Background,
         {{"filter", Custom, c::read_item_filter}, {"sort", OptCustom, c::read_sort_key}, {"limit", OptInt},
          {"offset", OptInt}, {"purpose", OptText}},
         c::items_page},
        {"items_count", Background, {{"filter", Custom, c::read_item_filter}}, c::items_count},
        {"items_trash", Sync, {{"ids", TextList}}, c::items_trash},
        {"items_restore", Sync, {{"ids", TextList}}, c::items_restore},
        {"items_delete_permanently", Sync, {{"ids", TextList}}, c::items_delete_permanently},
        {"items_export", Sync, {{"ids", TextList}, {"destDir", PathText}}, c::items_export},
        {"item_rename", Sync, {{"id", Text}, {"name", Text}}, c::item_rename},
        {"item_set_location", Sync, {{"id", Text}, {"latitude", OptFloat}, {"longitude", OptFloat}},
         c::item_set_location},
        {"items_set_location", Sync, {{"itemIds", TextList}, {"latitude", OptFloat}, {"longitude", OptFloat}},
         c::items_set_location},
        {"item_exif", Sync, {{"id", Text}}, c::item_exif},
        {"item_links", Sync, {{"id", Text}}, c::item_links},
        {"item_link_add", Sync, {{"from", Text}, {"to", Text}}, c::item_link_add},
        {"item_link_remove", Sync, {{"from", Text}, {"to", Text}}, c::item_link_remove},
        {"items_link_add", Sync, {{"fromIds", TextList}, {"to", Text}}, c::items_link_add},
        {"item_open_external", Sync, {{"id", Text}}, c::item_open_external},
        {"item_open_with", Sync, {{"id", Text}, {"appPath", PathText}}, c::item_open_with},
        {"item_reveal", Sync, {{"id", Text}}, c::item_reveal},
        {"items_refresh_external", Async, {}, c::items_refresh_external, "変更の反映に失敗しました: {}"},
        {"note_create", Sync, {{"title", Text}, {"tags", OptTextList}}, c::note_create},
        {"note_read", Sync, {{"id", Text}}, c::note_read},
        {"note_write", Sync, {{"id", Text}, {"content", Text}, {"base", OptText}}, c::note_write},
        {"note_keep_conflict_copy", Sync, {{"id", Text}, {"content", Text}, {"name", OptText}, {"closing", OptBool}},
         c::note_keep_conflict_copy},
        {"note_keep_outside", Sync, {{"id", Text}, {"content", Text}, {"name", OptText}, {"ext", OptText}},
         c::note_keep_outside},
        {"kept_texts_list", Sync, {}, c::kept_texts_list},
        {"kept_text_restore", Sync, {{"file", Text}}, c::kept_text_restore},
        {"tags_list", Sync, {}, c::tags_list},
        {"tag_create", Sync, {{"name", Text}}, c::tag_create},
        {"tag_rename", Sync, {{"id", Text}, {"name", Text}}, c::tag_rename},
        {"tag_delete", Sync, {{"id", Text}}, c::tag_delete},
        {"tag_merge", Sync, {{"from", Text}, {"into", Text}}, c::tag_merge},
        {"tag_set_group", Sync, {{"id", Text}, {"groupId", OptText}}, c::tag_set_group},
        {"items_add_tags", Sync, {{"itemIds", TextList}, {"tagIds", TextList}}, c::items_add_tags},
        {"items_remove_tags", Sync, {{"itemIds", TextList}, {"tagIds", TextList}}, c::items_remove_tags},
        {"items_tags", Sync, {{"itemIds", TextList}}, c::items_tags},
        {"tag_groups_list", Sync, {}, c::tag_groups_list},
        {"tag_group_create", Sync, {{"name", Text}}, c::tag_group_create},
        {"tag_group_rename", Sync, {{"id", Text}, {"name", Text}}, c::tag_group_rename},
        {"tag_group_delete", Sync, {{"id", Text}}, c::tag_group_delete},
        {"tag_group_set_color", Sync, {{"id", Text}, {"color", OptText}}, c::tag_group_set_color},
        {"smart_filters_list", Sync, {}, c::smart_filters_list},
        {"smart_filter_create", Sync, {{"name", Text}, {"query", Text}}, c::smart_filter_create},
        {"smart_filter_rename", Sync, {{"id", Text}, {"name", Text}}, c::smart_filter_rename},
        {"smart_filter_delete", Sync, {{"id", Text}}, c::smart_filter_delete},
        {"items_import", Async,
         {{"paths", PathList}, {"tags", OptTextList}, {"options", OptCustom, c::read_import_options}},
         c::items_import, kImportFailed},
        {"items_import_url", Async, {{"url", Text}}, c::items_import_url, kImportFailed},
        {"items_import_clipboard", Async, {}, c::items_import_clipboard, kImportFailed},
    };
    // The reference stays valid for the rest of the program, since the static table is never
    // rebuilt or changed.
    return table;
}

}  // namespace tamsorel
