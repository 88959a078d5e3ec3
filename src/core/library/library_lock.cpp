#include "library/library_lock.h"

#include "library/kept_files.h"
#include "library/paths.h"
#include "util/fault_injection.h"
#include "util/file_io.h"
#include "util/unicode.h"
#include "util/unique_fd.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tamsorel {

struct LibraryLock::Share {
    std::pair<uint64_t, uint64_t> folder;  // identity of the library folder
    // The process that took it: a child forked from it has a copy of the registry and of the
    // descriptors, but the lock stays its parent's.
    pid_t process = 0;
    UniqueFd folder_fd;                    // the library folder, flocked when `folder_held`
    bool folder_held = false;
    UniqueFd fd;                           // the lock file, flocked when `flocked`
    bool flocked = false;
    int holders = 0;
};

namespace {

// The lock files this process holds, by the identity of their library folder.
struct Registry {
    std::mutex mutex;
    std::map<std::pair<uint64_t, uint64_t>, std::shared_ptr<LibraryLock::Share>> shares;
};

Registry& registry() {
    static Registry r;
    return r;
}

constexpr std::size_t kMaxLockBytes = 4096;
// How often the file is opened again when it changed under us, or when its holder has not
// written its id yet (each wait is one millisecond, so about two seconds in all).
constexpr int kAttempts = 2000;

const std::string kLockName(kLockFileName);

std::string refusal_text(uint32_t owner) {
    return "このライブラリは別のプロセス (PID " + std::to_string(owner) +
           ") が開いています。クラウド同期越しの同時アクセスはサポートされません";
}

// The folder is held by a process that neither the lock file (deleted, say) nor the kernel's
// list of locks names (one in another process-id namespace).
constexpr std::string_view kUnnamedRefusalText =
    "このライブラリは別のプロセスが開いています。クラウド同期越しの同時アクセスはサポートされません";

// True when the open file `fd` is still the lock file in `folder_fd` (not removed or replaced since).
bool still_at_name(int fd, int folder_fd) {
    struct stat held {}, named {};
    return ::fstat(fd, &held) == 0 && ::fstatat(folder_fd, kLockName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The text of an open lock file, or nullopt when it cannot be read or is too long for an id.
std::optional<std::string> read_fd_text(int fd) {
    std::string text;
    char buf[512];
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        offset += n;
        if (text.size() > kMaxLockBytes) return std::nullopt;
    }
    return text;
}

// The process id an open lock file holds; nullopt when it holds none that can be read.
std::optional<uint32_t> owner_in(int fd) {
    const std::optional<std::string> text = read_fd_text(fd);
    return text ? parse_lock_owner(*text) : std::nullopt;
}

// The owner the lock file in `folder_fd` names, read without following a link or opening
// anything but a regular file (it is another process's: whatever is there stays as it is).
std::optional<uint32_t> owner_named_at(int folder_fd) {
    struct stat st {};
    if (::fstatat(folder_fd, kLockName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    auto fd = open_regular_file_at(folder_fd, kLockName.c_str());
    if (!fd.ok()) return std::nullopt;
    return owner_in(fd->get());
}

bool names_other_running_process(std::optional<uint32_t> owner, uint32_t own) {
    return owner && *owner != own && process_is_running(*owner);
}

// The start of a process, in seconds since the epoch, and whether it has ended but not been
// reaped (a zombie); nullopt when /proc does not say (not mounted, or the process is hidden).
struct ProcessStart {
    double started = 0;
    bool zombie = false;
};

std::optional<std::string> read_small_file(const char* path) {
    std::FILE* f = std::fopen(path, "re");
    if (!f) return std::nullopt;
    std::string text;
    char buf[4096];
    std::size_t n = 0;
    while (text.size() < (1u << 20) && (n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

std::optional<ProcessStart> process_start(uint32_t pid) {
    const std::optional<std::string> stat = read_small_file(("/proc/" + std::to_string(pid) + "/stat").c_str());
    const std::optional<std::string> system = read_small_file("/proc/stat");
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (!stat || !system || ticks <= 0) return std::nullopt;
    // "pid (name) state ppid …": the name may hold spaces and parentheses, so fields are counted
    // after its last ")". The state is field 3, the start time (clock ticks after boot) field 22.
    const auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::vector<std::string> fields;
    std::size_t at = close + 1;
    while (fields.size() < 20) {
        at = stat->find_first_not_of(' ', at);
        if (at == std::string::npos) return std::nullopt;
        const std::size_t end = stat->find(' ', at);
        fields.push_back(stat->substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end;
    }
    if (fields.size() < 20 || fields[0].empty()) return std::nullopt;
    const auto btime = system->find("\nbtime ");
    if (btime == std::string::npos) return std::nullopt;
    ProcessStart out;
    out.zombie = fields[0][0] == 'Z' || fields[0][0] == 'X';
    try {
        const double boot = std::stod(system->substr(btime + 7));
        out.started = boot + std::stod(fields[19]) / static_cast<double>(ticks);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return out;
}

// The names this program's executables have. A lock file may name a running process of another
// program (a library copied from another machine, its file times lost, holding "1"): such a
// process cannot be the owner.
constexpr std::string_view kProgramNames[] = {"tamsorel", "tamsorel-migrate"};

bool is_program_name(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    for (const std::string_view name : kProgramNames) {
        if (path == name) return true;
    }
    return false;
}

// Whether the process is known to run this program: its executable's name (also once the file
// was replaced or removed, as by a new build, which the kernel marks " (deleted)"), or the name
// its command line starts with. A process /proc says nothing about (hidden, or ended meanwhile)
// is not known to.
bool runs_this_program(uint32_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    char target[PATH_MAX];
    const ssize_t n = ::readlink((dir + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
        std::string_view exe(target, static_cast<std::size_t>(n));
        constexpr std::string_view kDeleted = " (deleted)";
        if (exe.ends_with(kDeleted)) exe.remove_suffix(kDeleted.size());
        if (is_program_name(exe)) return true;
    }
    const std::optional<std::string> cmdline = read_small_file((dir + "/cmdline").c_str());
    if (!cmdline || cmdline->empty()) return false;
    return is_program_name(std::string_view(cmdline->c_str()));  // the first argument, up to its NUL
}

// The boot time is whole seconds, and the clock may have been set since the boot: a start up
// to this much after the file's time still counts as before it.
constexpr double kStartSlackSeconds = 2;

// Whether the process that a lock file names can still own it, where the file system has no
// advisory locks to tell (elsewhere only a flock makes an owner): it must
// be running, run this program, not be a zombie (it has ended; only its exit status waits to be
// collected), and have started before the file was last written. A process that started later
// got the id after the owner ended (after a crash and a restart ids are handed out again from
// the start).
bool may_own_unlocked_file(std::optional<uint32_t> owner, uint32_t own, int fd) {
    if (!names_other_running_process(owner, own) || !runs_this_program(*owner)) return false;
    const std::optional<ProcessStart> start = process_start(*owner);
    if (!start) return true;  // nothing more is known: the process runs
    if (start->zombie) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return true;
    const double written = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    return start->started <= written + kStartSlackSeconds;
}

// The process that holds a flock on the file `st` describes, from the kernel's list of locks
// (lines such as "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"); nullopt when not listed.
std::optional<uint32_t> flock_holder(const struct stat& st) {
    std::FILE* f = std::fopen("/proc/locks", "re");
    if (!f) return std::nullopt;
    std::optional<uint32_t> holder;
    char line[256];
    while (!holder && std::fgets(line, sizeof line, f)) {
        char kind[16] = {}, mode[16] = {}, access[16] = {};
        unsigned pid = 0, dev_major = 0, dev_minor = 0;
        unsigned long long ino = 0;
        if (std::sscanf(line, "%*[^:]: %15s %15s %15s %u %x:%x:%llu", kind, mode, access, &pid, &dev_major,
                        &dev_minor, &ino) != 7) {
            continue;
        }
        if (std::string_view(kind) == "FLOCK" && dev_major == major(st.st_dev) && dev_minor == minor(st.st_dev) &&
            ino == static_cast<unsigned long long>(st.st_ino)) {
            holder = pid;
        }
    }
    std::fclose(f);
    return holder;
}

// flock(LOCK_EX | LOCK_NB); false with errno set when it is not taken.
bool take_flock(int fd) {
    if (const int injected = injected_errno(FaultPoint::LockFlock)) {
        errno = injected;
        return false;
    }
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

void wait_a_moment() {
    const struct timespec ms{0, 1'000'000};
    ::nanosleep(&ms, nullptr);
}

// Replaces the content of the locked file by `pid` in decimal.
Status write_owner(int fd, uint32_t pid) {
    const std::string digits = std::to_string(pid);
    if (::ftruncate(fd, 0) != 0) return AppError::io_errno(errno);
    std::size_t done = 0;
    while (done < digits.size()) {
        const ssize_t n = ::pwrite(fd, digits.data() + done, digits.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return AppError::io_errno(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// Takes the library folder's own flock: the hold that keeps every other process out while the
// library is open, whatever happens to the lock file (a clean-up script or a sync tool may delete
// or replace it; a folder cannot be swapped under an open descriptor). Refused while another
// process holds it, named by the lock file or else by the kernel's list of locks. Where the file
// system has no advisory locks the share is left without the hold.
Status hold_folder(LibraryLock::Share& share, uint32_t own) {
    const int folder_fd = share.folder_fd.get();
    struct stat folder_st {};
    if (::fstat(folder_fd, &folder_st) != 0) return AppError::io_errno(errno);
    std::optional<uint32_t> last_owner;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (take_flock(folder_fd)) {
            share.folder_held = true;
            return {};
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return {};  // no advisory locks here
        last_owner = owner_named_at(folder_fd);
        if (names_other_running_process(last_owner, own)) return AppError::library(refusal_text(*last_owner));
        last_owner = flock_holder(folder_st);
        if (names_other_running_process(last_owner, own)) return AppError::library(refusal_text(*last_owner));
        wait_a_moment();  // the holder may be letting go right now
    }
    return AppError::library(std::string(kUnnamedRefusalText));
}

// Takes the lock file of a folder that this process does not hold yet, the folder's own hold
// taken first.
Status take_lock_file(LibraryLock::Share& share, uint32_t own) {
    TAM_TRY(hold_folder(share, own));
    const int folder_fd = share.folder_fd.get();
    std::optional<uint32_t> last_owner;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Anything but a regular file at the name (a link, FIFO, device, folder) is set aside.
        TAM_ASSIGN(UniqueFd opened, open_kept_file(folder_fd, kLockName, O_RDWR | O_CREAT, 0644));
        const int fd = opened.get();
        share.flocked = false;

        if (take_flock(fd)) {
            share.flocked = true;
        } else if (errno == EWOULDBLOCK || errno == EINTR) {
            // A running process holds it. Its id is in the file, or will be in a moment.
            last_owner = owner_named_at(folder_fd);
            if (names_other_running_process(last_owner, own)) return AppError::library(refusal_text(*last_owner));
            // The id is not written yet (or the file was tampered with): ask the kernel who holds it.
            struct stat held {};
            if (::fstat(fd, &held) == 0) {
                const std::optional<uint32_t> holder = flock_holder(held);
                if (names_other_running_process(holder, own)) return AppError::library(refusal_text(*holder));
            }
            wait_a_moment();
            continue;
        }
        // Else the file system has no advisory locks: the file's content is then the only guard.

        // The name may have been removed or replaced between the open and the lock: only the
        // file that is still at the name counts.
        if (!still_at_name(fd, folder_fd)) continue;

        // With the flock ours, nobody holds the library, whatever id the file names: its owner
        // has ended, or the file was copied with the folder (cp -r carries no lock). Only on a
        // file system without locks is the id the guard, if it is still the process that wrote it.
        if (!share.flocked) {
            const std::optional<uint32_t> owner = owner_in(fd);
            if (may_own_unlocked_file(owner, own, fd)) return AppError::library(refusal_text(*owner));
        }

        if (Status written = write_owner(fd, own); !written.ok()) {
            ::unlinkat(folder_fd, kLockName.c_str(), 0);
            return std::move(written).error();
        }
        share.fd = std::move(opened);
        return {};
    }
    if (last_owner) return AppError::library(refusal_text(*last_owner));
    return AppError::io_errno(EAGAIN);
}

// Deletes the lock file if it is still the one this share locked, then unlocks it.
void drop_lock_file(LibraryLock::Share& share, uint32_t own) {
    const int folder_fd = share.folder_fd.get();
    bool ours = still_at_name(share.fd.get(), folder_fd);
    // Without the flock the id in the file is the only mark of ownership.
    if (ours && !share.flocked) ours = owner_in(share.fd.get()) == own;
    if (ours) ::unlinkat(folder_fd, kLockName.c_str(), 0);
    share.fd.close();         // releases the lock file's flock
    share.folder_fd.close();  // and last the folder's hold
}

// The library folder, open for its flock; where it may not be listed (no read permission) it is
// still opened, for the *at calls, but cannot be held.
UniqueFd open_library_folder(const std::filesystem::path& root) {
    UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 && errno == EACCES) fd = UniqueFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return fd;
}

}  // namespace

std::optional<uint32_t> parse_lock_owner(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    std::string_view t = trim_white_space(text);
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    uint64_t v = 0;
    for (const char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > UINT32_MAX) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

bool process_is_running(uint32_t pid) {
    // kill(0, …) means our own group and a value above INT32_MAX turns negative: neither names one process.
    if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) return false;
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
    return errno == EPERM;
}

LibraryLock& LibraryLock::operator=(LibraryLock&& o) noexcept {
    if (this != &o) {
        release();
        path_ = std::move(o.path_);
        share_ = std::move(o.share_);
        folder_held_ = o.folder_held_;
    }
    return *this;
}

Result<LibraryLock> LibraryLock::acquire(const std::filesystem::path& root) {
    if (path_has_nul(root)) return AppError::io_errno(EINVAL);
    UniqueFd folder = open_library_folder(root);
    if (folder.get() < 0) return AppError::io_errno(errno);
    struct stat dir_st {};
    if (::fstat(folder.get(), &dir_st) != 0) return AppError::io_errno(errno);
    const std::pair<uint64_t, uint64_t> key{static_cast<uint64_t>(dir_st.st_dev), static_cast<uint64_t>(dir_st.st_ino)};
    const pid_t process = ::getpid();
    const uint32_t own = static_cast<uint32_t>(process);

    Registry& reg = registry();
    std::lock_guard guard(reg.mutex);
    std::shared_ptr<Share>& share = reg.shares[key];
    if (share && share->process != process) share.reset();  // the parent's, copied by a fork
    if (!share) {
        auto taken = std::make_shared<Share>();
        taken->folder = key;
        taken->process = process;
        taken->folder_fd = std::move(folder);
        if (Status status = take_lock_file(*taken, own); !status.ok()) {
            reg.shares.erase(key);
            return std::move(status).error();
        }
        share = std::move(taken);
    }
    ++share->holders;
    LibraryLock lock;
    lock.path_ = root / kLockFileName;
    lock.share_ = share;
    lock.folder_held_ = share->folder_held;
    return lock;
}

bool LibraryLock::shared_in_process() const {
    if (!share_) return false;
    std::lock_guard guard(registry().mutex);
    return share_->holders > 1;
}

void LibraryLock::release() {
    if (!share_) return;
    Registry& reg = registry();
    std::lock_guard guard(reg.mutex);
    std::shared_ptr<Share> share = std::move(share_);
    if (--share->holders > 0) return;  // another holder in this process
    if (share->process != ::getpid()) return;  // a forked child's copy: the file is its parent's
    reg.shares.erase(share->folder);
    drop_lock_file(*share, static_cast<uint32_t>(::getpid()));
}

}  // namespace tamsorel
