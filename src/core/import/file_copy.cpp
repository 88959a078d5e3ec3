#include "import/file_copy.h"

#include "import/file_facts.h"
#include "util/file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "util/unique_fd.h"

namespace tamsorel::import {
namespace {

using Fd = UniqueFd;

// Writes all of `data`; false with errno set on failure.
bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies from the current offsets to the end: in the kernel when it can, else through a buffer.
int copy_content(int in, int out) {
    bool kernel = true;
    std::unique_ptr<char[]> buffer;
    for (;;) {
        if (kernel) {
            ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
            if (n > 0) continue;
            if (n == 0) return 0;
            if (errno == EINTR) continue;
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM ||
                errno == ETXTBSY) {
                kernel = false;  // the offsets have advanced over what was copied; go on from there
                continue;
            }
            return errno;
        }
        if (!buffer) buffer = std::make_unique<char[]>(kCopyBufferSize);
        ssize_t n = ::read(in, buffer.get(), kCopyBufferSize);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        if (!write_all(out, buffer.get(), static_cast<size_t>(n))) return errno;
    }
}

}  // namespace

Status copy_file_with_time(const std::filesystem::path& source, const std::filesystem::path& target) {
    if (path_has_nul(source) || path_has_nul(target)) return AppError::io(kNulInPath);
    // O_NONBLOCK keeps a FIFO swapped in after the first test from blocking the open.
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (in.get() < 0) return AppError::io_errno(errno);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return AppError::io_errno(errno);
    if (!S_ISREG(st.st_mode)) return AppError::invalid_input(kNotRegularRefused);
    int flags = ::fcntl(in.get(), F_GETFL);
    if (flags >= 0) ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK);

    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) return AppError::io_errno(errno);

    int err = copy_content(in.get(), out.get());
    if (err == 0 && ::fchmod(out.get(), st.st_mode & 0777) != 0) err = errno;
    if (err == 0) {
        struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
        if (::futimens(out.get(), times) != 0) err = errno;
    }
    if (out.close() != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(target.c_str());
        return AppError::io_errno(err);
    }
    return ok_status();
}

Status set_modification_time(const std::filesystem::path& path, int64_t unix_seconds) {
    if (path_has_nul(path)) return AppError::io(kNulInPath);
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(unix_seconds), 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return AppError::io_errno(errno);
    return ok_status();
}

}  // namespace tamsorel::import
