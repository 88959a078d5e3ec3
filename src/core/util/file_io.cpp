/*
 * POSIX file helpers that report OS errors as AppError::Io. They open a regular file without
 * blocking, and optionally without following links; read a file whole under a size limit; write
 * all of a buffer; replace a file through a flushed temporary; and find the data stretches of a
 * file that may have holes. read_regular_file opens through open_regular_file, which goes through
 * open_regular_file_at under Links::Refuse.
 */
#include "util/file_io.h"

#include "util/ulid.h"
#include "util/unicode.h"
#include "util/unique_fd.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamsorel {

bool path_has_nul(const std::filesystem::path& path) { return has_nul(path.native()); }

Status write_all(int fd, std::string_view data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return AppError::io_errno(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}


Result<UniqueFd> open_regular_file(const std::filesystem::path& path, Links links) {
    if (path_has_nul(path)) return AppError::io_errno(EINVAL);
    const AppError not_regular = AppError::io(std::string(kNotRegularFileText));
    UniqueFd f;
    if (links == Links::Follow) {
        // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the fstat below then
        // refuses it.
        f = UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    } else {
        // The folder is opened without following a link at its name, then the file inside it.
        const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
        UniqueFd dir(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // ENOTDIR or ELOOP means the folder's name is not a folder or is a link, and this is
        // reported as not regular.
        if (dir.get() < 0) return errno == ENOTDIR || errno == ELOOP ? not_regular : AppError::io_errno(errno);
        return open_regular_file_at(dir.get(), path.filename().c_str());
    }
    if (f.get() < 0) return AppError::io_errno(errno);
    struct stat st {};
    if (::fstat(f.get(), &st) != 0) return AppError::io_errno(errno);
    if (!S_ISREG(st.st_mode)) return not_regular;
    return f;
}

Result<UniqueFd> open_regular_file_at(int folder_fd, const char* name) {
    UniqueFd f(::openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (f.get() < 0) {
        // With O_NOFOLLOW, a link at the name fails with ELOOP.
        return errno == ELOOP ? AppError::io(std::string(kNotRegularFileText)) : AppError::io_errno(errno);
    }
    struct stat st {};
    if (::fstat(f.get(), &st) != 0) return AppError::io_errno(errno);
    if (!S_ISREG(st.st_mode)) return AppError::io(std::string(kNotRegularFileText));
    return f;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t max_bytes, Links links) {
    TAM_ASSIGN(UniqueFd f, open_regular_file(path, links));
    return read_open_file(f.get(), max_bytes);
}

Result<std::string> read_open_file(int fd, std::size_t max_bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return AppError::io_errno(errno);
    // This refuses early from the size fstat gives; the loop checks again, since the file may grow
    // while it is read.
    if (static_cast<uint64_t>(st.st_size) > max_bytes) return AppError::io_errno(EFBIG);
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return AppError::io_errno(errno);
        }
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) return AppError::io_errno(EFBIG);
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view data) {
    if (path_has_nul(path)) return AppError::io_errno(EINVAL);
    std::filesystem::path tmp = path;
    // A fresh ULID on each call keeps two writers of the same path from sharing a temporary name.
    tmp += ".tmp-" + new_ulid();
    UniqueFd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (f.get() < 0) return AppError::io_errno(errno);
    Status st = write_all(f.get(), data);
    if (st.ok() && ::fsync(f.get()) != 0) st = AppError::io_errno(errno);
    // A failed close is reported too, but it never replaces an earlier error.
    if (f.close() != 0 && st.ok()) st = AppError::io_errno(errno);
    if (st.ok() && ::rename(tmp.c_str(), path.c_str()) != 0) st = AppError::io_errno(errno);
    // On any failure the temporary is removed and `path` is left as it was.
    if (!st.ok()) ::unlink(tmp.c_str());
    return st;
}

bool may_have_holes(const struct stat& st) {
    // st_blocks counts 512-byte units: a 1 MiB file holding 8 blocks covers 4096 bytes, which is
    // under its size, so it may have holes.
    return static_cast<uint64_t>(st.st_blocks) * 512 < static_cast<uint64_t>(st.st_size);
}

DataStretch next_data_stretch(int fd, off_t from) {
    DataStretch s;
    const off_t data = ::lseek(fd, from, SEEK_DATA);
    if (data < 0) {
        // ENXIO means there is no data at or after `from`, only a hole up to the end.
        s.found = errno == ENXIO ? DataStretch::Found::HoleToEnd : DataStretch::Found::Unknown;
        s.error = errno;
        return s;
    }
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) {
        // SEEK_HOLE failed, so found stays Unknown, with its errno.
        s.error = errno;
        return s;
    }
    s.found = DataStretch::Found::Data;
    s.begin = data;
    s.end = hole;
    return s;
}

}  // namespace tamsorel
