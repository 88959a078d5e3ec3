#include "library/kept_files.h"

#include "util/concat.h"
#include "util/ulid.h"
#include "util/unicode.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamsorel {
namespace {

std::atomic<KeptFileNotice> g_notice{nullptr};

// A set-aside entry lands under a fresh name; one taken meanwhile by another is tried again.
constexpr int kAttempts = 8;

// The folder an open descriptor names now, for the notice only.
std::string folder_shown(int folder_fd) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(concat("/proc/self/fd/", std::to_string(folder_fd)).c_str(), target, sizeof target);
    if (n <= 0) return "?";
    return to_valid_utf8(std::string_view(target, static_cast<std::size_t>(n)));
}

std::string_view kind_of(mode_t mode) {
    if (S_ISLNK(mode)) return "リンク";
    if (S_ISDIR(mode)) return "フォルダ";
    if (S_ISFIFO(mode)) return "FIFO";
    if (S_ISSOCK(mode)) return "ソケット";
    return "デバイス";
}

void tell(const std::string& message) {
    if (const KeptFileNotice notice = g_notice.load(std::memory_order_acquire)) notice(message);
}

// Moves the entry `name` (of kind `mode`) out of the way. 0 or the errno value.
int set_aside(int folder_fd, const std::string& name, mode_t mode) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const std::string aside = concat(name, kNotAFileMark, new_ulid());
        if (::renameat2(folder_fd, name.c_str(), folder_fd, aside.c_str(), RENAME_NOREPLACE) == 0) {
            tell(concat("ライブラリの ", name, " が通常のファイルではない (", kind_of(mode), ") ため ", aside,
                        " に移しました: ", folder_shown(folder_fd)));
            return 0;
        }
        if (errno == ENOENT) return 0;  // gone meanwhile
        if (errno != EEXIST && errno != EINTR) return errno;
    }
    return EEXIST;
}

}  // namespace

void set_kept_file_notice(KeptFileNotice notice) { g_notice.store(notice, std::memory_order_release); }

int set_aside_if_not_a_file(int folder_fd, std::string_view name) {
    const std::string n(name);
    struct stat st {};
    if (::fstatat(folder_fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : errno;
    if (S_ISREG(st.st_mode)) return 0;
    return set_aside(folder_fd, n, st.st_mode);
}

Result<UniqueFd> open_kept_file(int folder_fd, std::string_view name, int flags, mode_t mode) {
    const std::string n(name);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Looked at first, so that nothing but a regular file is ever opened (opening a device
        // may act on it, opening a FIFO may wait).
        if (const int err = set_aside_if_not_a_file(folder_fd, n); err != 0) return AppError::io_errno(err);
        UniqueFd fd(::openat(folder_fd, n.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
        if (fd.get() < 0) {
            if (errno == ENOENT && !(flags & O_CREAT)) return UniqueFd();
            // Replaced between the look and the open: a link (ELOOP), a FIFO or socket without
            // a reader (ENXIO), a folder (EISDIR), or removed again (ENOENT). Look again.
            if (errno == ELOOP || errno == ENXIO || errno == EISDIR || (errno == ENOENT && !(flags & O_CREAT)) ||
                errno == EINTR || errno == EWOULDBLOCK) {
                continue;
            }
            return AppError::io_errno(errno);
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return AppError::io_errno(errno);
        if (!S_ISREG(st.st_mode)) continue;  // replaced meanwhile by a FIFO with a reader, say
        const int fl = ::fcntl(fd.get(), F_GETFL);
        if (fl >= 0) ::fcntl(fd.get(), F_SETFL, fl & ~O_NONBLOCK);
        return fd;
    }
    return AppError::io_errno(EAGAIN);
}

}  // namespace tamsorel
