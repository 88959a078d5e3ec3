/*
 * Keeps typed note text that the library would not take in a folder under the host's state
 * directory. note_keep_outside writes it there, tagged with the open library's root path, or an
 * empty path when none is open. kept_texts_list returns the entries for the open library.
 * kept_text_restore reads one back and turns it into a conflict copy inside that library, and only
 * then removes the kept file. open_library_root holds library_mutex only while copying the root
 * path, so keeping and listing do their file work without holding the library.
 */
#include "commands/kept_text_commands.h"

#include "app/host.h"
#include "app/logging.h"
#include "commands/reply_json.h"
#include "services/conflict_copy.h"
#include "services/kept_texts.h"

#include <mutex>
#include <optional>
#include <string>

namespace tamsorel::commands {
namespace {

// The error text of a restore aimed at a library whose root path differs from the one recorded
// with the kept text.
constexpr const char* kOtherLibrary = "この編集内容は別のライブラリのノートのものです";

Json kept_json(const KeptText& kept) {
    Json out = Json::object();
    out["file"] = kept.file;
    out["path"] = kept.path;
    out["noteId"] = kept.note_id;
    out["noteName"] = kept.note_name;
    out["keptAt"] = kept.kept_at;
    return out;
}

// Gives nullopt when no library is open. kept_texts_list treats that as an error, while
// note_keep_outside records an empty library path.
std::optional<std::string> open_library_root(AppState& state) {
    std::lock_guard lock(state.library_mutex);
    if (!state.library) return std::nullopt;
    return state.library->root.string();
}

}  // namespace

Result<Json> note_keep_outside(App& app, const Args& args) {
    // The text is kept also when no library is open any more: it names the library it was typed in.
    const std::string library = open_library_root(app.state).value_or(std::string());
    const std::optional<std::string> name = args.opt_text("name");
    const std::optional<std::string> ext = args.opt_text("ext");
    // A missing name or ext falls back to fixed defaults, the ext being "md"; id and content are
    // required arguments read with text().
    TAM_ASSIGN(KeptText kept, keep_text_outside(kept_texts_folder(app.host.state_dir()),
                                                {.note_id = args.text("id"),
                                                 .note_name = name ? std::string_view(*name) : std::string_view("無題"),
                                                 .ext = ext ? std::string_view(*ext) : std::string_view("md"),
                                                 .library = library,
                                                 .content = args.text("content")}));
    // Every keep is logged at warning level with the kept file's path, so the text can be found on
    // disk.
    log::warn(log::kTargetApp, "ライブラリに保存できなかった編集内容を {} に保管しました", kept.path);
    return kept_json(kept);
}

Result<Json> kept_texts_list(App& app, const Args&) {
    const std::optional<std::string> library = open_library_root(app.state);
    // Listing needs an open library, because entries are matched by its root path.
    if (!library) return AppError::no_library_open();
    TAM_ASSIGN(std::vector<KeptText> kept, kept_texts_of(kept_texts_folder(app.host.state_dir()), *library));
    Json out = Json::array();
    for (const KeptText& k : kept) out.push_back(kept_json(k));
    return out;
}

Result<Json> kept_text_restore(App& app, const Args& args) {
    const std::filesystem::path folder = kept_texts_folder(app.host.state_dir());
    TAM_ASSIGN(KeptTextContent kept, read_kept_text(folder, args.text("file")));
    TAM_ASSIGN(Item copy, with_library(app.state, [&](Library& lib) -> Result<Item> {
                   // The check compares root path text, so a kept text is refused by every library
                   // except the one whose root string matches exactly.
                   if (lib.root.string() != kept.kept.library) return AppError::invalid_input(kOtherLibrary);
                   return keep_conflict_copy(lib, {.note_id = kept.kept.note_id,
                                                   .content = kept.content,
                                                   .fallback_name = kept.kept.note_name});
               }));
    // The text is in the library now; should its removal fail it is offered again, never lost.
    if (Status forgot = forget_kept_text(folder, kept.kept.file); !forgot.ok()) {
        log::warn(log::kTargetApp, "保管した編集内容を消せません ({}): {}", kept.kept.path, forgot.error().message());
    }
    return item_json(copy);
}

}  // namespace tamsorel::commands
