#pragma once
// The open library: its folder, its database connection behind its own lock, its lock file and
// the manifest's format version. Destroying a Library (close_library) closes the connection
// first and then deletes the lock file, errors ignored.

#include "error/result.h"
#include "library/library_lock.h"
#include "repository/database.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace tamsorel {

struct Library {
    Library(std::filesystem::path root_, std::unique_ptr<Connection> conn, LibraryLock lock_,
            uint32_t format_version_)
        : root(std::move(root_)), db(std::move(conn)), lock(std::move(lock_)), format_version(format_version_) {}
    ~Library() { db.close(); }  // the connection goes before the lock file
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    std::filesystem::path root;  // the folder exactly as the caller named it
    Database db;
    LibraryLock lock;
    uint32_t format_version = 1;
    // Tells this handle from any other made in the process, also one that a later open put at
    // the same address: work that lets go of the library lock between steps checks it.
    const uint64_t serial = next_serial();

private:
    static uint64_t next_serial() {
        static std::atomic<uint64_t> counter{0};
        return ++counter;
    }
};

// Opens a library folder, in this order: the manifest "tamsorel.json" must be queryable
// (else Library "Tamsorel のライブラリではありません (tamsorel.json が見つかりません): {path}"),
// read as UTF-8 (Io) and parsed (Json); a format_version above 1 is
// Library "このライブラリはより新しいバージョンの Tamsorel で作成されています"; then the lock
// file is taken (LibraryLock::acquire); then "tamsorel.db" is opened and migrated
// (open_database), the lock file being deleted again if that fails.
// `kept_indexes`: whether the database's missing kept indexes are made by the open (database.h).
Result<std::unique_ptr<Library>> open_library(const std::filesystem::path& root,
                                              KeptIndexBuild kept_indexes = KeptIndexBuild::AtOpen);

// The folders that making a new library at `root` makes: `root` and the missing ones above it,
// noted before anything is made. remove() takes them back: the library's own entries (the
// manifest, the database and its logs, the lock file, the empty "files", "thumbs" and "trash"),
// then each of those folders, every one only when nothing else is in it.
class NewLibraryFolders {
public:
    NewLibraryFolders() = default;
    explicit NewLibraryFolders(const std::filesystem::path& root);
    void remove() const;

private:
    std::filesystem::path root_;
    std::vector<std::filesystem::path> made_;  // `root` first, then up
};

// Makes a new library folder at `root` (its parents too): "files", "thumbs", "trash" and the
// manifest (format version 1, created now, written atomically), then opens it with
// open_library. Refused before anything is made: a path holding NUL (Io EINVAL), and anything
// already at `root`, a dangling link included (Library "同名のフォルダが既に存在します: {path}").
// A later step that fails (the database cannot be made, say) removes what this call made and
// only that. `made`, when given, receives those folders for the caller to take back should its
// own next step fail.
Result<std::unique_ptr<Library>> create_library(const std::filesystem::path& root, NewLibraryFolders* made = nullptr);

// Releases a library (connection closed, then lock file deleted). Never fails.
inline void close_library(std::unique_ptr<Library> library) { library.reset(); }

}  // namespace tamsorel
