/*
 * Runs each note command as one service call inside with_library and turns its Item or text into
 * the reply. note_write makes two steps under the same hold: it writes, then looks the item up
 * again. The reply's size and modifiedAt are therefore those recorded after the write.
 */
#include "commands/note_commands.h"

#include "commands/reply_json.h"
#include "services/conflict_copy.h"
#include "services/item_service.h"
#include "services/note_service.h"

namespace tamsorel::commands {

Result<Json> note_create(App& app, const Args& args) {
    // Without a tags argument the note is created with an empty tag list.
    std::vector<std::string> tags = args.opt_text_list("tags").value_or(std::vector<std::string>{});
    TAM_ASSIGN(Item item, with_library(app.state, [&](Library& lib) {
                   return create_note(lib, args.text("title"), tags);
               }));
    return item_json(item);
}

Result<Json> note_read(App& app, const Args& args) {
    TAM_ASSIGN(std::string text,
               with_library(app.state, [&](Library& lib) { return read_note(lib, args.text("id")); }));
    return Json(std::move(text));
}

Result<Json> note_write(App& app, const Args& args) {
    const std::optional<std::string> base = args.opt_text("base");
    const std::string& id = args.text("id");
    TAM_ASSIGN(Item saved, with_library(app.state, [&](Library& lib) -> Result<Item> {
                   // base is passed on only when the caller gave it; otherwise write_note receives
                   // nullopt.
                   TAM_TRY(write_note(lib, id, args.text("content"),
                                      base ? std::optional<std::string_view>(*base) : std::nullopt));
                   return find_item(lib, id);
               }));
    return Json{{"size", saved.size}, {"modifiedAt", saved.modified_at}};
}

// A missing name becomes an empty fallback_name, not a default title. closing is a flag read from
// the arguments.
Result<Json> note_keep_conflict_copy(App& app, const Args& args) {
    const std::optional<std::string> name = args.opt_text("name");
    TAM_ASSIGN(Item copy, with_library(app.state, [&](Library& lib) {
                   return keep_conflict_copy(lib, {.note_id = args.text("id"),
                                                   .content = args.text("content"),
                                                   .fallback_name = name ? std::string_view(*name) : std::string_view(),
                                                   .closing = args.flag("closing")});
               }));
    return item_json(copy);
}

}  // namespace tamsorel::commands
