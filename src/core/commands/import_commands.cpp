/*
 * Implements the three import commands. Each one reads its arguments, runs the matching import
 * task, then starts thumbnails for what was imported and replies with the report through finish().
 * Also provides the dispatcher's reader for the "options" argument, which accepts either an object
 * or a positional array.
 */
#include "commands/import_commands.h"

#include "commands/reply_json.h"
#include "import/import_tasks.h"
#include "import/url_download.h"

#include <utility>

namespace tamsorel::commands {
namespace {

// Index 0 is exifToModified and index 1 is exifToCreated. This is also the position in the array
// form and the order of ImportOptions' fields.
const char* const kOptionKeys[2] = {"exifToModified", "exifToCreated"};

// Replies with the report after starting the thumbnails of what was imported.
Result<Json> finish(App& app, ImportOutcome outcome) {
    start_import_thumbnails(app, std::move(outcome.jobs));
    return import_report_json(std::move(outcome.report));
}

}  // namespace

// Examples: {"exifToCreated": true} gives {false, true}, [true] gives {true, false} and [] gives
// all false. Unknown object keys are ignored, while a non-boolean value, a third array element, or
// a value that is neither object nor array is refused.
Result<std::any> read_import_options(const Json& value) {
    bool flags[2] = {false, false};
    if (value.is_object()) {
        for (int i = 0; i < 2; ++i) {
            auto it = value.find(kOptionKeys[i]);
            if (it == value.end()) continue;
            if (!it->is_boolean()) {
                return AppError::invalid_input(std::string("型が違います: ") + kOptionKeys[i] + " には真偽値が必要です");
            }
            flags[i] = it->get<bool>();
        }
    } else if (value.is_array()) {
        if (value.size() > 2) return AppError::invalid_input("要素が多すぎます: ImportOptions の配列は 2 要素までです");
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (!value[i].is_boolean()) {
                return AppError::invalid_input("型が違います: ImportOptions の配列の要素には真偽値が必要です");
            }
            flags[i] = value[i].get<bool>();
        }
    } else {
        return AppError::invalid_input("型が違います: ImportOptions が必要です");
    }
    return std::any(ImportOptions{flags[0], flags[1]});
}

Result<Json> items_import(App& app, const Args& args) {
    std::vector<std::filesystem::path> paths = args.paths("paths");
    std::vector<std::string> tags = args.opt_text_list("tags").value_or(std::vector<std::string>{});
    const ImportOptions* given = args.opt_custom<ImportOptions>("options");
    // Without an "options" argument the default ImportOptions is used.
    const ImportOptions options = given ? *given : ImportOptions{};
    TAM_ASSIGN(ImportOutcome outcome, import_files_task(app, paths, tags, options));
    return finish(app, std::move(outcome));
}

Result<Json> items_import_clipboard(App& app, const Args&) {
    // Read before any lock: the host fetches it on the window's thread.
    std::optional<ClipboardImage> image = app.host.read_clipboard_image();
    if (!image) return AppError::invalid_input(kNoClipboardImage);
    TAM_ASSIGN(ImportOutcome outcome, import_clipboard_task(app, *image));
    return finish(app, std::move(outcome));
}

Result<Json> items_import_url(App& app, const Args& args) {
    const std::string& url = args.text("url");
    // The scheme is checked before the task runs, so a refused URL starts no download.
    if (!import::has_http_scheme(url)) return AppError::invalid_input(import::kUrlSchemeRefused);
    TAM_ASSIGN(ImportOutcome outcome, import_url_task(app, url));
    return finish(app, std::move(outcome));
}

}  // namespace tamsorel::commands
