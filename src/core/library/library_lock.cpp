#include "library/library_lock.h"

#include "library/paths.h"
#include "util/file_io.h"
#include "util/unicode.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tamsorel {

namespace {

// Lock files this process holds, by the identity of their library folder, with the number of
// holders. The file is deleted only when the count drops to zero.
struct Registry {
    std::mutex mutex;
    std::map<std::pair<uint64_t, uint64_t>, int> holders;
};

Registry& registry() {
    static Registry r;
    return r;
}

constexpr std::size_t kMaxLockBytes = 4096;

// The text of the lock file, or nullopt when there is no readable regular file.
std::optional<std::string> read_lock_text(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string text;
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > kMaxLockBytes) return std::nullopt;  // no process id is that long
    }
    return text;
}

// Replaces the lock file with one holding `pid`: the old entry is removed (never followed
// through a link) and a new file created exclusively.
Status write_lock_file(const std::filesystem::path& path, uint32_t pid) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return AppError::io_errno(errno);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return AppError::io_errno(errno);
    const std::string digits = std::to_string(pid);
    std::size_t done = 0;
    Status st;
    while (done < digits.size()) {
        const ssize_t n = ::write(fd, digits.data() + done, digits.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            st = AppError::io_errno(errno);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0 && st.ok()) st = AppError::io_errno(errno);
    if (!st.ok()) ::unlink(path.c_str());
    return st;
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

LibraryLock::LibraryLock(LibraryLock&& o) noexcept
    : path_(std::move(o.path_)), dev_(o.dev_), ino_(o.ino_), held_(o.held_) {
    o.held_ = false;
}

LibraryLock& LibraryLock::operator=(LibraryLock&& o) noexcept {
    if (this != &o) {
        release();
        path_ = std::move(o.path_);
        dev_ = o.dev_;
        ino_ = o.ino_;
        held_ = o.held_;
        o.held_ = false;
    }
    return *this;
}

Result<LibraryLock> LibraryLock::acquire(const std::filesystem::path& root) {
    if (path_has_nul(root)) return AppError::io_errno(EINVAL);
    const std::filesystem::path path = root / kLockFileName;
    struct stat dir_st {};
    if (::stat(root.c_str(), &dir_st) != 0) return AppError::io_errno(errno);
    const std::pair<uint64_t, uint64_t> key{static_cast<uint64_t>(dir_st.st_dev), static_cast<uint64_t>(dir_st.st_ino)};
    const uint32_t own = static_cast<uint32_t>(::getpid());

    Registry& reg = registry();
    std::lock_guard guard(reg.mutex);
    const std::optional<std::string> text = read_lock_text(path);
    const std::optional<uint32_t> owner = text ? parse_lock_owner(*text) : std::nullopt;
    if (owner && *owner != own && process_is_running(*owner)) {
        return AppError::library("このライブラリは別のプロセス (PID " + std::to_string(*owner) +
                                 ") が開いています。クラウド同期越しの同時アクセスはサポートされません");
    }
    auto it = reg.holders.find(key);
    const bool already_ours = it != reg.holders.end() && it->second > 0 && text &&
                              *text == std::to_string(own);
    if (!already_ours) {
        // Rewriting a file that another holder in this process relies on is harmless: it gets
        // the same content back.
        TAM_TRY(write_lock_file(path, own));
    }
    ++reg.holders[key];
    LibraryLock lock;
    lock.path_ = path;
    lock.dev_ = key.first;
    lock.ino_ = key.second;
    lock.held_ = true;
    return lock;
}

void LibraryLock::release() {
    if (!held_) return;
    held_ = false;
    Registry& reg = registry();
    std::lock_guard guard(reg.mutex);
    auto it = reg.holders.find({dev_, ino_});
    if (it != reg.holders.end() && --it->second > 0) return;  // another holder in this process
    if (it != reg.holders.end()) reg.holders.erase(it);
    ::unlink(path_.c_str());
}

}  // namespace tamsorel
