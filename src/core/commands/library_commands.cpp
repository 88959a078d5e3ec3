#include "commands/library_commands.h"

#include "app/host.h"
#include "app/logging.h"
#include "app/runtime.h"
#include "commands/reply_json.h"
#include "library/backfill.h"
#include "library/nfc_names.h"
#include "library/integrity.h"
#include "library/library.h"
#include "library/paths.h"
#include "library/recent_libraries.h"
#include "library/refresh.h"
#include "library/text_helpers.h"
#include "thumbnail/jobs/thumbnail_jobs.h"
#include "util/message_text.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tamsorel::commands {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLibraryExtension = "tamsorel";

constexpr const char* kLibraryChangedDuringCheck = "整合性チェック中に別のライブラリが開かれたため、チェックを中止しました";

// The extension test of a new library's path text: its last component must end in ".tamsorel"
// (byte for byte), a leading "." not counting as the start of an extension.
bool has_library_extension(std::string_view path_text) {
    std::string last = last_path_component(path_text);
    if (last.empty() || last == "..") return false;
    auto dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    return std::string_view(last).substr(dot + 1) == kLibraryExtension;
}

// Records the library at the head of the recent list, opens its "files" and "thumbs" folders to
// the asset protocol and makes it the open library, releasing the one that was open before.
// A failure before the swap releases `library` and leaves AppState as it was.
Result<Json> install_library(App& app, std::unique_ptr<Library> library) {
    const std::string path_text = library->root.string();
    const std::string name = path_file_stem(path_text);
    const uint32_t format_version = library->format_version;

    TAM_ASSIGN(fs::path config_dir, resolve_config_dir(app.host.config_dir()));
    std::vector<RecentLibrary> recent = load_recent_libraries(config_dir);
    remember_recent_library(recent, RecentLibrary{path_text, name, now_unix_seconds()});
    TAM_TRY(write_recent_libraries(config_dir, recent));

    for (std::string_view sub : {kFilesDirName, kThumbsDirName}) {
        fs::path dir = library->root / sub;
        Status allowed = app.host.allow_asset_directory(dir);
        if (!allowed.ok())
            log::warn(log::kTargetLibrary, "asset protocol スコープの追加に失敗 ({}): {}", dir.string(),
                      allowed.error().message());
    }

    {
        std::lock_guard lock(app.state.library_mutex);
        std::unique_ptr<Library> previous = std::move(app.state.library);
        app.state.library = std::move(library);
        // The previous library goes only now, after the new one is in place; when both are the
        // same folder, its lock file survives because the new handle still holds it.
        previous.reset();
    }
    return library_info_json(path_text, name, format_version);
}

// The serial of the open library, or nullopt when none is open.
std::optional<uint64_t> open_library_serial(AppState& state) {
    std::lock_guard lock(state.library_mutex);
    if (!state.library) return std::nullopt;
    return state.library->serial;
}

// Steps of long work on the library with this serial: each runs with the library lock held, as
// long as that library is still the open one.
LibraryStep steps_in_library(AppState& state, uint64_t serial) {
    return [&state, serial](const std::function<void(Library&)>& step) {
        std::lock_guard lock(state.library_mutex);
        if (!state.library || state.library->serial != serial) return false;
        step(*state.library);
        return true;
    };
}

// Background work after a library was opened: picks up stored files changed outside the
// program in the library that is open when it first gets the lock. It lets go of the lock
// between short steps, so the commands of the interface (the first page of items above all)
// do not wait for the whole scan; it stops when that library is closed or replaced meanwhile.
void refresh_after_open(App& app) {
    const std::optional<uint64_t> serial = open_library_serial(app.state);
    if (!serial) return;
    const LibraryStep locked = steps_in_library(app.state, *serial);
    auto changed = refresh_changed_items_in_steps(locked);
    if (!changed.ok()) {
        log::warn(log::kTargetLibrary, "実体変更の反映に失敗: {}", changed.error().message());
        return;
    }
    if (!*changed || (*changed)->empty()) return;
    const std::vector<Item>& items = **changed;
    std::vector<ThumbnailJob> jobs;
    const bool still_open = locked([&](Library& library) {
        app.host.emit("items:refreshed", Json(items.size()));
        jobs = thumbnail_jobs_from_items(items, library);
    });
    if (!still_open) return;
    run_thumbnail_jobs(app, std::move(jobs), ThumbnailRunner::RefreshAfterOpen);
}

Result<std::unique_ptr<Library>> open_and_backfill(const std::string& path_text) {
    TAM_ASSIGN(std::unique_ptr<Library> library, open_library(fs::path(path_text)));
    // On a failure `library` goes out of scope here: its connection closes, then its lock file.
    TAM_TRY(backfill_text_content(*library));
    TAM_TRY(backfill_exif_gps(*library));
    TAM_TRY(backfill_nfc_names(*library));
    return library;
}

}  // namespace

Result<Json> library_create(App& app, const Args& args) {
    const std::string& path_text = args.text("path");
    if (!has_library_extension(path_text))
        return AppError::invalid_input(
            fill_placeholder(fill_placeholder("ライブラリのパスは .{} で終わる必要があります: {}", kLibraryExtension), path_text));
    TAM_ASSIGN(std::unique_ptr<Library> library, create_library(fs::path(path_text)));
    return install_library(app, std::move(library));
}

Result<Json> library_open(App& app, const Args& args) {
    TAM_ASSIGN(std::unique_ptr<Library> library, open_and_backfill(args.text("path")));
    TAM_ASSIGN(Json info, install_library(app, std::move(library)));
    app.runtime.spawn([&app] { refresh_after_open(app); });
    return info;
}

Result<Json> library_close(App& app, const Args&) {
    std::lock_guard lock(app.state.library_mutex);
    app.state.library.reset();
    return Json(nullptr);
}

Result<Json> library_recent(App& app, const Args&) {
    TAM_ASSIGN(fs::path config_dir, resolve_config_dir(app.host.config_dir()));
    return recent_libraries_json(load_recent_libraries(config_dir));
}

Result<Json> library_recent_remove(App& app, const Args& args) {
    TAM_ASSIGN(fs::path config_dir, resolve_config_dir(app.host.config_dir()));
    std::vector<RecentLibrary> recent = load_recent_libraries(config_dir);
    if (forget_recent_library(recent, args.text("path"))) TAM_TRY(write_recent_libraries(config_dir, recent));
    return recent_libraries_json(recent);
}

// Runs on the runtime's pool already (the dispatcher put it there), so the blocking part runs
// here rather than on another pool thread that this one would wait for. It holds the library
// only in short steps, so the interface's commands go on while it runs.
Result<Json> library_check(App& app, const Args&) {
    const std::optional<uint64_t> serial = open_library_serial(app.state);
    if (!serial) return AppError::no_library_open();
    TAM_ASSIGN(std::optional<IntegrityResult> checked, check_integrity_in_steps(steps_in_library(app.state, *serial)));
    if (!checked) {
        // Closed, or replaced by another library, before the check was done.
        if (!open_library_serial(app.state)) return AppError::no_library_open();
        return AppError::library(kLibraryChangedDuringCheck);
    }
    IntegrityResult& result = *checked;
    if (!result.jobs.empty()) {
        app.runtime.spawn([&app, jobs = std::move(result.jobs)]() mutable { run_thumbnail_jobs(app, std::move(jobs)); });
    }
    return check_report_json(result.report);
}

}  // namespace tamsorel::commands
