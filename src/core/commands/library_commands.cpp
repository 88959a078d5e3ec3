#include "commands/library_commands.h"

#include "app/host.h"
#include "app/library_steps.h"
#include "app/logging.h"
#include "app/runtime.h"
#include "commands/reply_json.h"
#include "library/library.h"
#include "library/paths.h"
#include "library/recent_libraries.h"
#include "services/conflict_copy.h"
#include "services/library_content/integrity.h"
#include "services/library_content/kept_index_build.h"
#include "services/library_content/library_install.h"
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

// Makes `library` the open one and describes it for the reply, with the conflict copies made
// while the program last closed it ("keptOnClose", items).
Result<Json> install_and_describe(App& app, std::unique_ptr<Library> library, Json kept_on_close) {
    const std::string path_text = library->root.string();
    const uint32_t format_version = library->format_version;
    TAM_TRY(install_library(app, std::move(library)));
    Json info = library_info_json(path_text, path_file_stem(path_text), format_version);
    info["keptOnClose"] = std::move(kept_on_close);
    return info;
}

// The conflict copies made while the program last closed this library, for the page to name.
// Their record is gone once read: each is named once.
Json copies_kept_on_close(Library& library) {
    Json list = Json::array();
    Result<std::vector<Item>> kept = take_copies_kept_on_close(library);
    if (!kept.ok()) {
        log::warn(log::kTargetApp, "conflict copies kept on close not read: {}", kept.error().message());
        return list;
    }
    for (const Item& item : kept.value()) list.push_back(item_json(item));
    return list;
}

}  // namespace

Result<Json> library_create(App& app, const Args& args) {
    const std::string& path_text = args.text("path");
    if (!has_library_extension(path_text))
        return AppError::invalid_input(
            fill_placeholder(fill_placeholder("ライブラリのパスは .{} で終わる必要があります: {}", kLibraryExtension), path_text));
    NewLibraryFolders made;
    TAM_ASSIGN(std::unique_ptr<Library> library, create_library(fs::path(path_text), &made));
    auto info = install_and_describe(app, std::move(library), Json::array());
    // Not installed (the recent list could not be written, say): released already, so what the
    // create made goes too, and the same path can be tried again.
    if (!info.ok()) made.remove();
    return info;
}

Result<Json> library_open(App& app, const Args& args) {
    TAM_ASSIGN(std::unique_ptr<Library> library, open_and_backfill(args.text("path")));
    Json kept = copies_kept_on_close(*library);
    TAM_ASSIGN(Json info, install_and_describe(app, std::move(library), std::move(kept)));
    // The indexes first: the refresh's steps would only wait between theirs.
    app.runtime.spawn([&app] {
        build_kept_indexes_in_steps(app);
        refresh_after_open(app);
    });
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
