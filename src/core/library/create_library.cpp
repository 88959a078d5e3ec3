#include "library/library.h"

#include "library/manifest.h"
#include "library/paths.h"
#include "util/clock.h"
#include "util/file_io.h"
#include "util/unicode.h"

#include <cerrno>
#include <system_error>

namespace tamsorel {
namespace fs = std::filesystem;

namespace {

bool is_absent(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::not_found;
}

// The folder a path names, without a trailing separator ("X/A.tamsorel/" names "X/A.tamsorel").
fs::path folder_named(const fs::path& root) { return root.has_filename() ? root : root.parent_path(); }

// Makes the folder (and those above it), the folder itself exclusively: of two creates of one
// path, the second finds it there (`taken`) and must leave everything in it alone.
Status make_folder(const fs::path& folder, const fs::path& root, bool& taken) {
    std::error_code ec;
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
    if (ec) return AppError::io(ec);
    if (fs::create_directory(folder, ec)) return {};
    if (ec) return AppError::io(ec);
    taken = true;
    return AppError::library("同名のフォルダが既に存在します: " + root.string());
}

// Fills the new folder and opens it.
Result<std::unique_ptr<Library>> make_library(const fs::path& folder, const fs::path& root) {
    std::error_code ec;
    for (std::string_view sub : {kFilesDirName, kThumbsDirName, kTrashDirName}) {
        fs::create_directory(folder / sub, ec);
        if (ec) return AppError::io(ec);
    }
    TAM_ASSIGN(std::string manifest, manifest_to_json(now_unix_seconds()));
    TAM_TRY(write_file_atomically(folder / kManifestFileName, manifest));
    return open_library(root);
}

}  // namespace

NewLibraryFolders::NewLibraryFolders(const fs::path& root) : root_(folder_named(root)) {
    for (fs::path p = root_; !p.empty() && is_absent(p); p = p.parent_path()) {
        made_.push_back(p);
        if (p == p.parent_path()) break;
    }
}

void NewLibraryFolders::remove() const {
    if (made_.empty()) return;  // the folder was there before: nothing here is this call's
    // The library's own entries as the steps make them (the lock file is its open's to remove);
    // each folder goes only when empty, so whatever someone else put there meanwhile stays, with
    // the folders that hold it.
    std::error_code ec;
    const std::string db(kDatabaseFileName);
    for (const std::string& name : {std::string(kManifestFileName), db, db + "-wal", db + "-shm", db + "-journal",
                                    std::string(kFilesDirName), std::string(kThumbsDirName),
                                    std::string(kTrashDirName)}) {
        fs::remove(root_ / name, ec);
    }
    for (const fs::path& folder : made_) fs::remove(folder, ec);
}

Result<std::unique_ptr<Library>> create_library(const fs::path& root, NewLibraryFolders* made) {
    if (path_has_nul(root)) return AppError::io_errno(EINVAL);
    std::error_code ec;
    // A path whose existence cannot be queried counts as absent.
    if (fs::symlink_status(root, ec).type() != fs::file_type::not_found && !ec)
        return AppError::library("同名のフォルダが既に存在します: " + root.string());

    NewLibraryFolders folders(root);
    bool taken = false;
    Status made_folder = make_folder(folder_named(root), root, taken);
    auto library = made_folder.ok() ? make_library(folder_named(root), root)
                                    : Result<std::unique_ptr<Library>>(std::move(made_folder).error());
    if (!library.ok()) {
        if (taken) return library;
        // Nothing of a failed create stays, so trying again finds the path free.
        folders.remove();
        return library;
    }
    if (made != nullptr) *made = std::move(folders);
    return library;
}

}  // namespace tamsorel
