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

// Copies [from, to) of `in` to the same offsets of `out`: in the kernel when it can, else through
// a buffer. Both offsets are named in every call; neither descriptor's own offset is used. Stops
// early where `in` ends; `reached` is the offset it got to.
int copy_range(int in, int out, uint64_t from, uint64_t to, uint64_t& reached) {
    bool kernel = true;
    std::unique_ptr<char[]> buffer;
    reached = from;
    while (reached < to) {
        const uint64_t left = to - reached;
        if (kernel) {
            loff_t in_off = static_cast<loff_t>(reached), out_off = static_cast<loff_t>(reached);
            const ssize_t n = ::copy_file_range(in, &in_off, out, &out_off, std::min<uint64_t>(left, 1 << 30), 0);
            if (n > 0) {
                reached += static_cast<uint64_t>(n);
                continue;
            }
            if (n == 0) return 0;
            if (errno == EINTR) continue;
            if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM ||
                errno == ETXTBSY) {
                kernel = false;  // go on from where the kernel got to
                continue;
            }
            return errno;
        }
        if (!buffer) buffer = std::make_unique<char[]>(kCopyBufferSize);
        const ssize_t n = ::pread(in, buffer.get(), std::min<uint64_t>(left, kCopyBufferSize), static_cast<off_t>(reached));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        if (int err = write_bytes(out, buffer.get(), static_cast<size_t>(n), static_cast<off_t>(reached))) return err;
        reached += static_cast<uint64_t>(n);
    }
    return 0;
}

// Copies the first `size` bytes of a file that has holes one data region at a time and leaves the
// holes out, so the copy keeps them (and no time goes into reading and writing zeros). -1 when
// the file system cannot say where the data lies, before anything was written: the caller then
// copies it whole.
int copy_sparse(int in, int out, uint64_t size, uint64_t& reached) {
    reached = 0;
    while (reached < size) {
        const DataStretch data = next_data_stretch(in, static_cast<off_t>(reached));
        if (data.found == DataStretch::Found::HoleToEnd) break;
        if (data.found == DataStretch::Found::Unknown) return reached == 0 ? -1 : data.error;
        const uint64_t end = std::min(static_cast<uint64_t>(data.end), size);
        if (int err = copy_range(in, out, static_cast<uint64_t>(data.begin), end, reached); err != 0) return err;
        if (reached < end) return 0;  // the file ended sooner
    }
    // A hole at the end is not written: the size makes it.
    reached = size;
    if (::ftruncate(out, static_cast<off_t>(size)) != 0) return errno;
    return 0;
}

}  // namespace

int write_bytes(int fd, const void* data, std::size_t size, off_t offset) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += n;
        offset += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

int copy_file_content(int in, int out, const struct stat& st, uint64_t* reached) {
    const auto size = static_cast<uint64_t>(st.st_size);
    uint64_t got = 0;
    int err = -1;
    if (may_have_holes(st)) err = copy_sparse(in, out, size, got);
    if (err == -1) err = copy_range(in, out, 0, size, got);
    if (reached != nullptr) *reached = got;
    return err;
}

}  // namespace tamsorel::import
