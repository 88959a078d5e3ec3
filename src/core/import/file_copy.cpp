#include "import/file_copy.h"

#include "util/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace tamsorel::import {
namespace {

constexpr uint64_t kToTheEnd = UINT64_MAX;

// Copies `length` bytes (or up to the end) from the current offsets: in the kernel when it can,
// else through a buffer.
int copy_content(int in, int out, uint64_t length = kToTheEnd) {
    bool kernel = true;
    std::unique_ptr<char[]> buffer;
    for (;;) {
        if (length == 0) return 0;
        if (kernel) {
            ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::min<uint64_t>(length, 1 << 30), 0);
            if (n > 0) {
                if (length != kToTheEnd) length -= static_cast<uint64_t>(n);
                continue;
            }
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
        ssize_t n = ::read(in, buffer.get(), std::min<uint64_t>(length, kCopyBufferSize));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        if (int err = write_bytes(out, buffer.get(), static_cast<size_t>(n))) return err;
        if (length != kToTheEnd) length -= static_cast<uint64_t>(n);
    }
}

// Copies a file that has holes one data region at a time and leaves the holes out, so the copy
// keeps them (and no time goes into reading and writing zeros). -1 when the file system cannot
// say where the data lies, before anything was written: the caller then copies it whole.
int copy_sparse(int in, int out, off_t size) {
    off_t pos = 0;
    while (pos < size) {
        const DataStretch data = next_data_stretch(in, pos);
        if (data.found == DataStretch::Found::HoleToEnd) break;
        if (data.found == DataStretch::Found::Unknown) return pos == 0 ? -1 : data.error;
        if (::lseek(in, data.begin, SEEK_SET) < 0 || ::lseek(out, data.begin, SEEK_SET) < 0) return errno;
        if (int err = copy_content(in, out, static_cast<uint64_t>(data.end - data.begin)); err != 0) return err;
        pos = data.end;
    }
    // Whatever was appended since the size was taken, then the size itself (a hole at the end
    // is not written).
    if (::lseek(in, size, SEEK_SET) < 0 || ::lseek(out, size, SEEK_SET) < 0) return errno;
    if (int err = copy_content(in, out); err != 0) return err;
    struct stat st {};
    if (::fstat(out, &st) != 0) return errno;
    if (st.st_size < size && ::ftruncate(out, size) != 0) return errno;
    return 0;
}

}  // namespace

int write_bytes(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int copy_file_content(int in, int out, const struct stat& st) {
    if (may_have_holes(st)) {
        const int err = copy_sparse(in, out, st.st_size);
        if (err != -1) return err;
        if (::lseek(in, 0, SEEK_SET) < 0) return errno;
    }
    return copy_content(in, out);
}

}  // namespace tamsorel::import
