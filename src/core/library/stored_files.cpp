#include "library/stored_files.h"

#include "library/paths.h"
#include "util/concat.h"
#include "util/file_flags.h"
#include "util/file_io.h"
#include "util/unicode.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace tamsorel {
namespace {

std::atomic<bool> g_walk_only{false};
// Set once the kernel has said it has no openat2 (ENOSYS): every later open walks.
std::atomic<bool> g_no_openat2{false};

// Deep enough for any library; a deeper tree in a shared folder must not exhaust the stack.
constexpr int kMaxRemoveDepth = 64;

AppError bad_component(std::string_view name) {
    return AppError::invalid_input("不正なファイル名です: " + to_valid_utf8(name));
}

// The plain names of a relative text; empty when one is not plain (or the text is empty).
std::vector<std::string> split_names(std::string_view relative) {
    std::vector<std::string> names;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = relative.find('/', start);
        const std::string_view part =
            relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (!is_plain_component(part)) return {};
        names.emplace_back(part);
        if (slash == std::string_view::npos) return names;
        start = slash + 1;
    }
}

// Which mount an entry is on: the kernel's mount id where it gives one (a bind mount of a folder
// of the same file system shares its device), else the device. Equal keys: the same mount.
struct MountKey {
    bool by_id = false;
    uint64_t value = 0;
    bool operator==(const MountKey&) const = default;
};

// The entry `name` of `folder_fd` (the folder itself for ""), links not followed.
std::optional<MountKey> mount_of(int folder_fd, const char* name) {
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH);
    struct statx stx {};
    if (::statx(folder_fd, name, flags, STATX_MNT_ID, &stx) == 0) {
        if (stx.stx_mask & STATX_MNT_ID) return MountKey{true, stx.stx_mnt_id};
        return MountKey{false, static_cast<uint64_t>(makedev(stx.stx_dev_major, stx.stx_dev_minor))};
    }
    struct stat st {};
    if (::fstatat(folder_fd, name, &st, flags) != 0) return std::nullopt;
    return MountKey{false, static_cast<uint64_t>(st.st_dev)};
}

// Whether the entry `name` of `folder_fd` is on another mount than the folder (a mount point,
// or what is mounted there). An entry that cannot be looked at is not: its open fails anyway.
bool crosses_mount(int folder_fd, const std::string& name) {
    const std::optional<MountKey> folder = mount_of(folder_fd, "");
    const std::optional<MountKey> entry = mount_of(folder_fd, name.c_str());
    return folder && entry && *folder != *entry;
}

// Turns the failure of a step at `name` into ELOOP when a link is what stopped it.
int link_or(int folder_fd, const std::string& name, int err) {
    if (err != ENOTDIR && err != ELOOP) return err;
    struct stat st {};
    if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
    return err;
}

// One name at a time from `folder_fd`: every folder on the way opened O_PATH without following
// a link, then the last name with the caller's flags and O_NOFOLLOW. An entry on another mount
// than the folder holding it is not entered nor opened (ELOOP, as for a link): a folder mounted
// inside the library is somewhere else.
UniqueFd walk(int folder_fd, const std::vector<std::string>& names, int flags, mode_t mode) {
    UniqueFd held;
    int at = folder_fd;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        UniqueFd next(::openat(at, names[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            errno = link_or(at, names[i], errno);
            return UniqueFd();
        }
        if (mount_of(next.get(), "") != mount_of(at, "")) {
            errno = ELOOP;
            return UniqueFd();
        }
        held = std::move(next);
        at = held.get();
    }
    const std::string& last = names.back();
    // Looked at before the open, so nothing mounted there is created, truncated or read.
    if (crosses_mount(at, last)) {
        errno = ELOOP;
        return UniqueFd();
    }
    UniqueFd fd(::openat(at, last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() < 0) {
        errno = link_or(at, last, errno);
        return UniqueFd();
    }
    if (flags & O_PATH) {
        // O_PATH | O_NOFOLLOW opens a link itself instead of refusing it.
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return UniqueFd();
        if (S_ISLNK(st.st_mode)) {
            errno = ELOOP;
            return UniqueFd();
        }
    }
    return fd;
}

// openat2 beneath `folder_fd` with no link at all and no mount crossed (a crossing gives
// ELOOP, as a link does); -1 with errno, or -2 when the kernel (or a seccomp filter) does not
// offer the call and the walk must do.
int open_with_openat2(int folder_fd, const std::string& relative, int flags, mode_t mode) {
    open_how how{};
    // RESOLVE_NO_SYMLINKS would hand back the link itself for O_PATH | O_NOFOLLOW.
    how.flags = static_cast<uint64_t>((flags & O_PATH ? flags & ~O_NOFOLLOW : flags | O_NOFOLLOW) | O_CLOEXEC);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, folder_fd, relative.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno == EINTR || errno == EAGAIN) continue;  // EAGAIN: a rename raced the lookup
        if (errno == EXDEV) {
            // A mount crossed: the relative text is plain names, so nothing else escapes.
            errno = ELOOP;
            return -1;
        }
        if (errno == ENOSYS) {
            g_no_openat2.store(true, std::memory_order_relaxed);
            return -2;
        }
        if (errno == EPERM) return -2;  // a seccomp filter that refuses the call itself
        return -1;
    }
}

}  // namespace

std::string StoredPath::name() const {
    const auto slash = relative.rfind('/');
    return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

StoredPath StoredPath::folder() const {
    const auto slash = relative.rfind('/');
    return {root, slash == std::string::npos ? std::string() : relative.substr(0, slash)};
}

Result<StoredPath> stored_item_folder(const std::filesystem::path& root, std::string_view id, bool trashed) {
    if (!is_plain_component(id)) return bad_component(id);
    return StoredPath{root, concat(trashed ? kTrashDirName : kFilesDirName, "/", id)};
}

Result<StoredPath> stored_item_file(const std::filesystem::path& root, std::string_view id, bool trashed,
                                    std::string_view file_name) {
    if (!is_plain_component(file_name)) return bad_component(file_name);
    TAM_ASSIGN(StoredPath folder, stored_item_folder(root, id, trashed));
    folder.relative += "/";
    folder.relative += file_name;
    return folder;
}

Result<StoredPath> stored_thumbnail(const std::filesystem::path& root, std::string_view id) {
    if (!is_plain_component(id)) return bad_component(id);
    return StoredPath{root, concat(kThumbsDirName, "/", id, ".webp")};
}

StoredPath stored_area(const std::filesystem::path& root, std::string_view area) { return {root, std::string(area)}; }

UniqueFd open_beneath(int folder_fd, std::string_view relative, int flags, mode_t mode) {
    const std::vector<std::string> names = split_names(relative);
    if (names.empty()) {
        errno = EXDEV;
        return UniqueFd();
    }
    const std::string text(relative);
    if (!g_walk_only.load(std::memory_order_relaxed) && !g_no_openat2.load(std::memory_order_relaxed)) {
        const int fd = open_with_openat2(folder_fd, text, flags, mode);
        if (fd >= 0) return UniqueFd(fd);
        if (fd == -1) return UniqueFd();
    }
    return walk(folder_fd, names, flags, mode);
}

UniqueFd open_stored(const StoredPath& at, int flags, mode_t mode) {
    if (path_has_nul(at.root)) {
        errno = EINVAL;
        return UniqueFd();
    }
    UniqueFd root(::open(at.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) return root;
    if (at.relative.empty()) {
        // The root itself, with the caller's flags.
        return UniqueFd(::openat(root.get(), ".", (flags & ~O_NOFOLLOW) | O_CLOEXEC, mode));
    }
    return open_beneath(root.get(), at.relative, flags, mode);
}

bool is_not_in_place(int err) { return err == ELOOP || err == ENOTDIR; }

AppError stored_open_error(int err) {
    return is_not_in_place(err) ? AppError::io(std::string(kNotRegularFileText)) : AppError::io_errno(err);
}

Result<UniqueFd> open_stored_file(const StoredPath& at) {
    UniqueFd fd = open_stored(at, O_RDONLY | O_NONBLOCK);
    if (fd.get() < 0) return stored_open_error(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return AppError::io_errno(errno);
    if (!S_ISREG(st.st_mode)) return AppError::io(std::string(kNotRegularFileText));
    const int fl = ::fcntl(fd.get(), F_GETFL);
    if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

Result<std::string> read_stored_file(const StoredPath& at, std::size_t max_bytes) {
    TAM_ASSIGN(UniqueFd fd, open_stored_file(at));
    return read_open_file(fd.get(), max_bytes);
}

StoredKind stored_kind(const StoredPath& at) {
    UniqueFd fd = open_stored(at, O_PATH);
    if (fd.get() < 0) return is_not_in_place(errno) ? StoredKind::Link : StoredKind::Missing;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return StoredKind::Missing;
    if (S_ISDIR(st.st_mode)) return StoredKind::Folder;
    if (S_ISREG(st.st_mode)) return StoredKind::File;
    return StoredKind::Other;
}

Result<StoredFolder> StoredFolder::open(const StoredPath& at, bool create) {
    UniqueFd fd = open_stored(at, O_PATH | O_DIRECTORY);
    if (fd.get() < 0 && errno == ENOENT && create && !at.relative.empty()) {
        TAM_ASSIGN(StoredFolder parent, StoredFolder::open(at.folder(), true));
        if (::mkdirat(parent.fd(), at.name().c_str(), 0777) != 0 && errno != EEXIST) return AppError::io_errno(errno);
        fd = open_beneath(parent.fd(), at.name(), O_PATH | O_DIRECTORY);
    }
    if (fd.get() < 0) return stored_open_error(errno);
    return StoredFolder(std::move(fd), at);
}

std::filesystem::path open_file_path(int fd) { return std::filesystem::path("/proc/self/fd") / std::to_string(fd); }

std::filesystem::path StoredFolder::proc_path(std::string_view name) const {
    return open_file_path(fd_.get()) / std::string(name);
}

namespace {

// A folder opened to be emptied (never through a link), with the names it held when read.
class EnteredFolder {
public:
    // 0 or the errno value of the open or the read.
    int enter(int parent_fd, const std::string& name) {
        const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return link_or(parent_fd, name, errno);
        dir_.reset(::fdopendir(fd));
        if (!dir_) {
            const int err = errno;
            ::close(fd);
            return err;
        }
        errno = 0;
        while (const dirent* e = ::readdir(dir_.get())) {
            const std::string_view n = e->d_name;
            if (n != "." && n != "..") names_.emplace_back(n);
        }
        return errno;
    }
    int fd() const { return ::dirfd(dir_.get()); }
    const std::vector<std::string>& names() const { return names_; }

private:
    std::unique_ptr<DIR, int (*)(DIR*)> dir_{nullptr, ::closedir};
    std::vector<std::string> names_;
};

// Removes the entry: a file or a link by unlinkat, a folder after everything in it, and goes on
// past a failure so that as much goes as can. 0 or the first errno.
int remove_entry_below(int folder_fd, const std::string& name, int depth) {
    struct stat st {};
    if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(st.st_mode)) {
        return ::unlinkat(folder_fd, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
    }
    if (depth >= kMaxRemoveDepth) return ELOOP;
    // A folder mounted here holds someone else's files: never entered, never emptied.
    if (crosses_mount(folder_fd, name)) return ELOOP;
    EnteredFolder folder;
    int first = folder.enter(folder_fd, name);
    if (first != 0 && folder.names().empty()) return first;
    for (const auto& n : folder.names()) {
        const int err = remove_entry_below(folder.fd(), n, depth + 1);
        if (first == 0) first = err;
    }
    if (::unlinkat(folder_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && first == 0) first = errno;
    return first;
}

// Whether remove_entry_below would remove the entry whole, found without removing anything: the
// first errno it would meet. An entry goes only when nothing stops its unlinkat: it carries no
// immutable or append-only flag, it is no mount point, and in a sticky folder it or the folder
// belongs to this process (or the process may remove anyone's). A folder is emptied only when it
// may be read, written and searched; what it holds is looked at the same way.
int look_removable_below(int folder_fd, const struct stat& folder_st, const std::string& name, int depth) {
    struct stat st {};
    if (::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    // A file mounted here cannot be unlinked, and a folder mounted here is never emptied.
    if (crosses_mount(folder_fd, name)) return ELOOP;
    if (removal_flags(folder_fd, name).any()) return EPERM;
    if ((folder_st.st_mode & S_ISVTX) && st.st_uid != ::geteuid() && folder_st.st_uid != ::geteuid() &&
        !may_remove_others_entries()) {
        return EPERM;
    }
    if (!S_ISDIR(st.st_mode)) return 0;
    if (depth >= kMaxRemoveDepth) return ELOOP;
    EnteredFolder folder;
    if (int err = folder.enter(folder_fd, name)) return err;
    // Emptying a folder takes writing and searching it.
    if (::faccessat(folder.fd(), ".", W_OK | X_OK, AT_EACCESS) != 0) return errno;
    for (const auto& n : folder.names()) {
        if (int err = look_removable_below(folder.fd(), st, n, depth + 1)) return err;
    }
    return 0;
}

}  // namespace

int remove_entry_at(int folder_fd, const std::string& name) {
    if (!is_plain_component(name)) return EXDEV;
    return remove_entry_below(folder_fd, name, 0);
}

int removable_entry_at(int folder_fd, const std::string& name) {
    if (!is_plain_component(name)) return EXDEV;
    struct stat folder_st {};
    if (::fstat(folder_fd, &folder_st) != 0) return errno;
    // The entry is removed from its folder: that takes writing and searching the folder, and a
    // folder that lets nothing of it be removed.
    if (::faccessat(folder_fd, ".", W_OK | X_OK, AT_EACCESS) != 0) return errno;
    if (removal_flags(folder_fd, ".").any()) return EPERM;
    return look_removable_below(folder_fd, folder_st, name, 0);
}

int remove_stored(const StoredPath& at) {
    if (at.relative.empty()) return EXDEV;
    const StoredPath parent = at.folder();
    UniqueFd folder = open_stored(parent, O_PATH | O_DIRECTORY);
    if (folder.get() < 0) return errno == ENOENT ? 0 : errno;
    return remove_entry_at(folder.get(), at.name());
}

std::optional<std::unordered_set<std::string>> entry_names_up_to(const StoredFolder& folder, std::size_t limit) {
    // The O_PATH descriptor cannot be read; "." opens the very folder it holds for reading.
    const int fd = ::openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
    if (!dir) {
        ::close(fd);
        return std::nullopt;
    }
    std::unordered_set<std::string> names;
    errno = 0;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        if (names.size() == limit) return std::nullopt;
        names.emplace(name);
    }
    if (errno != 0) return std::nullopt;
    return names;
}

int move_entry(const StoredFolder& from, const std::string& from_name, const StoredFolder& to,
               const std::string& to_name) {
    if (!is_plain_component(from_name) || !is_plain_component(to_name)) return EXDEV;
    return ::renameat(from.fd(), from_name.c_str(), to.fd(), to_name.c_str()) == 0 ? 0 : errno;
}

void use_openat_walk_for_tests(bool walk) { g_walk_only.store(walk, std::memory_order_relaxed); }

}  // namespace tamsorel
