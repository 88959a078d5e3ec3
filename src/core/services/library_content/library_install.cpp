#include "services/library_content/library_install.h"

#include "app/host.h"
#include "app/logging.h"
#include "library/paths.h"
#include "library/recent_libraries.h"
#include "library/uncommitted_folders.h"
#include "services/library_content/backfill.h"
#include "services/library_content/nfc_names.h"
#include "services/library_content/refresh.h"
#include "thumbnail/jobs/thumbnail_jobs.h"
#include "util/clock.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsorel {
namespace fs = std::filesystem;

Result<std::unique_ptr<Library>> open_and_backfill(const std::string& path_text) {
    // The kept indexes a library made before them lacks are made after the open, in steps, while
    // the window shows the library (kept_index_build.h): at 500 000 items they take seconds.
    TAM_ASSIGN(std::unique_ptr<Library> library, open_library(fs::path(path_text), KeptIndexBuild::Later));
    // An import stopped before its commit left copies that nobody was told of: they go first.
    // Failing that is no reason to keep the library closed; the next open tries again.
    if (auto removed = remove_uncommitted_folders(*library); !removed.ok()) {
        log::warn(log::kTargetLibrary, "取り込み途中で止まったフォルダを片付けられません: {}", removed.error().message());
    }
    // On a failure `library` goes out of scope here: its connection closes, then its lock file.
    TAM_TRY(backfill_text_content(*library));
    TAM_TRY(backfill_exif_gps(*library));
    TAM_TRY(backfill_nfc_names(*library));
    return library;
}

Status install_library(App& app, std::unique_ptr<Library> library) {
    const std::string path_text = library->root.string();
    const std::string name = path_file_stem(path_text);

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
    return {};
}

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

}  // namespace tamsorel
