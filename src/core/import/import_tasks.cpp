#include "import/import_tasks.h"

#include "app/library_steps.h"
#include "app/runtime.h"
#include "import/file_names.h"
#include "import/png_writer.h"
#include "import/temp_folder.h"
#include "library/paths.h"
#include "util/file_io.h"
#include "util/message_text.h"
#include "util/ulid.h"
#include "util/unicode.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace tamsorel {
namespace {

void remove_tree_quietly(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
}

// The cleaned name of a downloaded file, cut to what one Linux file name can hold (keeping its
// extension when it has one).
std::string download_file_name(std::string_view raw) {
    std::string name = sanitize_file_name(raw);
    if (name.size() <= kFileNameMaxBytes) return name;
    import::NameParts parts = import::split_file_name(name);
    if (parts.ext && !parts.ext->empty() && parts.ext->size() < 32) return fit_file_name(parts.stem, *parts.ext);
    return std::string(take_bytes_at_char_boundary(name, kFileNameMaxBytes));
}

// Which library folder is open: its device and inode, or nullopt when none is (or it cannot be
// reached). The same folder opened again under another spelling counts as the same.
using FolderIdentity = std::optional<std::pair<uint64_t, uint64_t>>;

FolderIdentity folder_identity(const Library& library) {
    struct stat st {};
    if (::stat(library.root.c_str(), &st) != 0) return std::nullopt;
    return std::make_pair(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
}

FolderIdentity open_folder_identity(AppState& state) {
    std::lock_guard lock(state.library_mutex);
    return state.library ? folder_identity(*state.library) : std::nullopt;
}

// Creates `path` exclusively (never through a link) and writes `bytes` to it.
Status write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    if (path_has_nul(path)) return AppError::io_errno(EINVAL);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return AppError::io_errno(errno);
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return AppError::io_errno(err);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (::close(fd) != 0) return AppError::io_errno(errno);
    return ok_status();
}

}  // namespace

Result<ImportOutcome> import_files_task(App& app, const std::vector<std::filesystem::path>& paths,
                                        const std::vector<std::string>& tag_ids, ImportOptions options) {
    // The commands that wait (the grid's page, a tag list) run between two files.
    return with_library_in_turns(app.state, [&](Library& library, LibraryTurns& turns) -> Result<ImportOutcome> {
        const uint64_t serial = library.serial;
        ImportOutcome out;
        out.report = import_paths(library, paths, tag_ids, options, &turns);
        // Closed or replaced meanwhile: the imported items belong to a library no longer open.
        if (!app.state.library || app.state.library->serial != serial) return out;
        out.jobs = thumbnail_jobs_newest_first(out.report.imported, library);
        return out;
    });
}

std::string clipboard_file_name(std::time_t when) {
    struct tm local {};
    localtime_r(&when, &local);
    char stamp[64];
    size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H.%M.%S", &local);
    return "貼り付け " + std::string(stamp, n) + ".png";
}

Result<ImportOutcome> import_clipboard_task(App& app, const ClipboardImage& image) {
    return with_library(app.state, [&](Library& library) -> Result<ImportOutcome> {
        uint64_t needed = 0;
        if (__builtin_mul_overflow(static_cast<uint64_t>(image.width), uint64_t{4}, &needed) ||
            __builtin_mul_overflow(needed, static_cast<uint64_t>(image.height), &needed) ||
            needed > image.rgba.size()) {
            return AppError::invalid_input(kBadClipboardData);
        }
        std::filesystem::path file = import::system_temp_dir() / clipboard_file_name(std::time(nullptr));
        if (std::string why = import::write_png_file(file, image.width, image.height, image.rgba.data());
            !why.empty()) {
            return AppError::library(fill_placeholder(kClipboardWriteFailed, why));
        }
        ImportOutcome out;
        out.report = import_paths(library, {file}, {}, ImportOptions{});
        ::unlink(file.c_str());
        out.jobs = thumbnail_jobs_from_items(out.report.imported, library);
        return out;
    });
}

Result<ImportOutcome> import_url_task(App& app, std::string_view url, const import::DownloadLimits& limits) {
    // The download runs without the lock, so another library may be opened meanwhile: the file
    // then belongs to none of them and is dropped.
    const FolderIdentity started_in = open_folder_identity(app.state);
    import::DownloadLimits stoppable = limits;
    stoppable.cancel = &app.state.stopping;
    TAM_ASSIGN(import::DownloadedFile download, import::download_url(url, stoppable));
    return with_library(app.state, [&](Library& library) -> Result<ImportOutcome> {
        if (!started_in || folder_identity(library) != started_in) return AppError::library(kLibraryChangedDuringDownload);
        std::string name = download_file_name(download.file_name);
        std::filesystem::path temp = import::system_temp_dir();
        std::filesystem::path folder = temp / ("tamsorel-dl-" + new_ulid());
        std::error_code ec;
        std::filesystem::create_directories(temp, ec);
        // Our own folder only: one that is there already (planted by someone else) is refused.
        if (path_has_nul(folder)) return AppError::io_errno(EINVAL);
        if (::mkdir(folder.c_str(), 0700) != 0) return AppError::io_errno(errno);

        std::filesystem::path file = folder / name;
        if (Status written = write_new_file(file, download.bytes); !written.ok()) {
            remove_tree_quietly(folder);
            return written.error();
        }
        download.bytes = std::string();  // the download's memory goes before the import's
        ImportOutcome out;
        out.report = import_paths(library, {file}, {}, ImportOptions{});
        remove_tree_quietly(folder);
        out.jobs = thumbnail_jobs_from_items(out.report.imported, library);
        return out;
    });
}

void start_import_thumbnails(App& app, std::vector<ThumbnailJob> jobs) {
    if (jobs.empty() || app.state.stopping.load()) return;
    App handle = app;  // references only: the application outlives every task
    app.runtime.spawn([handle, jobs = std::move(jobs)]() mutable {
        run_thumbnail_jobs(handle, std::move(jobs), ThumbnailRunner::Import);
    });
}

}  // namespace tamsorel
