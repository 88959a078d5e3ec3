#pragma once
// The one way to reach what a library keeps beneath its folder: an item's folder and stored file
// in "files" or "trash", a thumbnail in "thumbs", and the files written beside them. Each entry
// is reached from a descriptor of the library folder without following a link and without
// crossing a mount at any level (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS |
// RESOLVE_NO_XDEV, or, where the kernel lacks it, a walk of openat calls that refuse every link
// and compare the mount of each step with the one above it), and whatever is done there is done
// with the *at calls on the descriptors so reached. A library shared with others (a synced or
// network folder) may have any of its entries replaced by a link, or have another folder
// mounted on one: none of them can then bring an outside file in, nor have one read, changed,
// moved or removed. The library folder itself is taken as the caller names it.
//
// A link or a mount point met on the way, or a non-folder where a folder belongs, fails with
// errno ELOOP or ENOTDIR; the Result forms give AppError::Io kNotRegularFileText for both.

#include "error/result.h"
#include "util/unique_fd.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_set>

namespace tamsorel {

// One entry beneath a folder: the folder (normally a library) and the plain names below it.
struct StoredPath {
    std::filesystem::path root;
    std::string relative;  // "files/<id>/<name>", "trash/<id>", "thumbs/<id>.webp", ...

    // root/relative, for messages, other programs and the asset scope; never opened as such.
    std::filesystem::path full() const { return root / relative; }
    // The last name of `relative`, and the entry that holds it (empty relative at the top).
    std::string name() const;
    StoredPath folder() const;
    bool operator==(const StoredPath&) const = default;
};

// "files/<id>" or "trash/<id>"; "…/<file_name>"; "thumbs/<id>.webp". An id or file name that is
// not one plain path component is refused with InvalidInput "不正なファイル名です: {}".
Result<StoredPath> stored_item_folder(const std::filesystem::path& root, std::string_view id, bool trashed);
Result<StoredPath> stored_item_file(const std::filesystem::path& root, std::string_view id, bool trashed,
                                    std::string_view file_name);
Result<StoredPath> stored_thumbnail(const std::filesystem::path& root, std::string_view id);
// "files", "trash" or "thumbs" itself.
StoredPath stored_area(const std::filesystem::path& root, std::string_view area);

// Opens the entry with openat-style `flags` (O_CLOEXEC and O_NOFOLLOW are added; with O_CREAT
// `mode` applies). -1 with errno on failure: ELOOP for a link or a mount point at any level,
// ENOTDIR for a non-folder on the way, EXDEV for a relative text that is not plain names.
UniqueFd open_stored(const StoredPath& at, int flags, mode_t mode = 0);

// The same beneath an open folder: `relative` is one or more plain names joined by "/".
UniqueFd open_beneath(int folder_fd, std::string_view relative, int flags, mode_t mode = 0);

// The errno a link or a misplaced non-folder gives (ELOOP, ENOTDIR), i.e. the entry is not what
// it should be; the caller must then neither enter nor read it.
bool is_not_in_place(int err);

// AppError::Io for a failed open_stored: kNotRegularFileText for is_not_in_place, else the OS text.
AppError stored_open_error(int err);

// A regular file open for reading (FIFOs, devices, folders and links refused without blocking).
Result<UniqueFd> open_stored_file(const StoredPath& at);
// Its whole content; more than `max_bytes` fails with EFBIG's text.
Result<std::string> read_stored_file(const StoredPath& at, std::size_t max_bytes = static_cast<std::size_t>(-1));

// "/proc/self/fd/<fd>": a name of an open file for code that only opens by name (the EXIF
// parser, for one). Opening it reaches the very file open here, wherever links now point.
std::filesystem::path open_file_path(int fd);

// What is at an entry, looked at without following a link at any level.
enum class StoredKind {
    Missing,  // nothing there, or the folder above it is missing
    Folder,
    File,     // a regular file
    Link,     // a link or a mount point at the entry or above it beneath the root, or a non-folder on the way
    Other,    // FIFO, socket, device
};
StoredKind stored_kind(const StoredPath& at);

// A folder open for the *at calls: reached as above, kept open as an O_PATH descriptor.
class StoredFolder {
public:
    // Opens the folder; with `create`, a missing folder and the missing ones above it beneath the
    // root are made first (mkdirat, which never goes through a link). Errors as open_stored_file.
    static Result<StoredFolder> open(const StoredPath& at, bool create = false);

    int fd() const { return fd_.get(); }
    const StoredPath& where() const { return where_; }
    // A path naming `name` inside this very folder that code taking paths (decoders, a
    // library that opens by name) can open: "/proc/self/fd/<fd>/<name>". However the folders
    // above are changed meanwhile, it leads into the folder opened here; a link at `name`
    // itself is still the opener's to refuse (O_NOFOLLOW).
    std::filesystem::path proc_path(std::string_view name) const;

private:
    StoredFolder(UniqueFd fd, StoredPath where) : fd_(std::move(fd)), where_(std::move(where)) {}
    UniqueFd fd_;
    StoredPath where_;
};

// Removes the entry `name` of the folder `folder_fd`: a file or a link by unlinkat (a link is
// removed, never what it points to), a folder with everything inside it, each entry removed the
// same way, never entering a link or a folder mounted there (ELOOP). 0 (also when nothing is
// there) or the first errno.
int remove_entry_at(int folder_fd, const std::string& name);

// Whether remove_entry_at would remove the entry whole, looked at without removing anything:
// 0, or the errno value of the first thing in its way (ELOOP for a folder or file mounted there
// or a folder too deep; EPERM for an entry or folder that is immutable or append-only, or
// another's entry in a sticky folder; EACCES for a folder this process may not empty, the
// folder holding the entry included; the error of a folder that cannot be read).
int removable_entry_at(int folder_fd, const std::string& name);

// remove_entry_at on the entry's folder as reached above. 0 or the errno value.
int remove_stored(const StoredPath& at);

// The names of the entries in `folder` ("." and ".." left out), read in one pass, when it holds
// at most `limit` of them; nullopt when it holds more or cannot be read. An entry is a name
// whatever it is (a folder, a file, a link), as fstatat with AT_SYMLINK_NOFOLLOW finds it.
std::optional<std::unordered_set<std::string>> entry_names_up_to(const StoredFolder& folder, std::size_t limit);

// Moves an entry from one folder to another by renameat: a link is moved as the link itself.
// 0 or the errno value.
int move_entry(const StoredFolder& from, const std::string& from_name, const StoredFolder& to,
               const std::string& to_name);

// For tests: true makes every open below take the openat walk as on a kernel without openat2.
void use_openat_walk_for_tests(bool walk);

}  // namespace tamsorel
