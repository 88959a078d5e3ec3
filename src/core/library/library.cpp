#include "library/library.h"

#include "library/kept_files.h"
#include "library/manifest.h"
#include "library/paths.h"
#include "library/stored_files.h"
#include "util/concat.h"
#include "util/file_io.h"
#include "util/unicode.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace tamsorel {
namespace {

std::string shown(const std::filesystem::path& root) { return to_valid_utf8(root.native()); }

// Whether the folder holds at least one sub-folder (an item's folder). Links are not followed.
bool holds_a_folder(const std::filesystem::path& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    bool found = false;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// "files", "trash" and "thumbs" must be real folders inside the library: a link there would let
// the asset scope and every stored path reach wherever it points.
Status check_library_folders(const std::filesystem::path& root) {
    for (const std::string_view sub : {kFilesDirName, kTrashDirName, kThumbsDirName}) {
        struct stat st {};
        if (::lstat((root / sub).c_str(), &st) != 0) continue;  // made when first needed
        if (!S_ISDIR(st.st_mode)) {
            return AppError::library("ライブラリ内の " + std::string(sub) +
                                     " がフォルダではありません (リンクや外部を指すものは開けません): " + shown(root));
        }
    }
    return {};
}

// A database that is gone or empty while item folders remain means the library is damaged:
// opening it would make a new empty database and every item would seem to have vanished.
Status check_database_present(const std::filesystem::path& root) {
    struct stat st {};
    const bool present = ::stat((root / kDatabaseFileName).c_str(), &st) == 0;
    if (present && st.st_size > 0) return {};
    // Until a checkpoint the whole content may still be in the write-ahead log.
    struct stat wal {};
    const std::filesystem::path wal_path = root / (std::string(kDatabaseFileName) + "-wal");
    if (present && ::stat(wal_path.c_str(), &wal) == 0 && wal.st_size > 0) return {};
    if (!holds_a_folder(root / kFilesDirName) && !holds_a_folder(root / kTrashDirName)) return {};
    return AppError::library(std::string("ライブラリのデータベース tamsorel.db ") + (present ? "が空です" : "がありません") +
                             "。files/ か trash/ にアイテムのフォルダが残っているため、新しいデータベースは作りません: " +
                             shown(root));
}

// The database file must be a regular file (after links, which the database follows itself): a
// FIFO there would hold the open forever. Its logs, which the database makes and opens beside it,
// can hold nothing when they are no regular file of their own: such an entry is set aside
// (kept_files.h), a link too, whatever it names (the database refuses a log reached through a
// link, and would then refuse the whole library).
Status check_database_files(const std::filesystem::path& root) {
    UniqueFd folder = open_stored({root, ""}, O_PATH | O_DIRECTORY);
    if (folder.get() < 0) return stored_open_error(errno);
    const std::string db(kDatabaseFileName);
    struct stat st {};
    if (::fstatat(folder.get(), db.c_str(), &st, 0) == 0 && !S_ISREG(st.st_mode)) {
        return AppError::io(concat(kNotRegularFileText, ": ", shown(root / db)));
    }
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        if (const int err = set_aside_if_not_a_file(folder.get(), db + suffix); err != 0) return AppError::io_errno(err);
    }
    return {};
}

}  // namespace

Result<std::unique_ptr<Library>> open_library(const std::filesystem::path& root, KeptIndexBuild kept_indexes) {
    const std::filesystem::path manifest = root / kManifestFileName;
    struct stat st {};
    // A path holding NUL would name another entry once passed to the OS: treat it as absent.
    if (path_has_nul(root) || ::stat(manifest.c_str(), &st) != 0) {
        return AppError::library("Tamsorel のライブラリではありません (tamsorel.json が見つかりません): " +
                                 shown(root));
    }
    // The manifest is read only as a regular file beneath the folder: never through a link, and
    // a FIFO in its place is refused without waiting for a writer.
    TAM_ASSIGN(UniqueFd manifest_fd, open_stored_file({root, std::string(kManifestFileName)}));
    TAM_ASSIGN(std::string text, read_open_file(manifest_fd.get(), 1024 * 1024));
    if (!is_valid_utf8(text)) return AppError::io("stream did not contain valid UTF-8");
    TAM_ASSIGN(LibraryMeta meta, parse_manifest(text));
    if (meta.format_version > kLibraryFormatVersion) {
        return AppError::library("このライブラリはより新しいバージョンの Tamsorel で作成されています");
    }
    TAM_TRY(check_library_folders(root));
    TAM_TRY(check_database_present(root));
    TAM_ASSIGN(LibraryLock lock, LibraryLock::acquire(root));
    if (Status files = check_database_files(root); !files.ok()) {
        lock.release();
        return std::move(files).error();
    }
    auto conn = open_database(root / kDatabaseFileName, kept_indexes);
    if (!conn.ok()) {
        lock.release();
        return std::move(conn).error();
    }
    return std::make_unique<Library>(root, std::move(conn).value(), std::move(lock), meta.format_version);
}

}  // namespace tamsorel
