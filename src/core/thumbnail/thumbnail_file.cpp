/*
 * Writes a thumbnail so that it appears whole or not at all: the bytes go into a newly created
 * temporary file in the same open folder, which is then renamed over the target name.
 * temp_name_for supplies the temporary name, and write_all pushes the bytes through despite short
 * writes.
 */
#include "thumbnail/thumbnail_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <system_error>
#include <unistd.h>

#include "util/unique_fd.h"

namespace tamsorel {
namespace {

// A name no other writer in any process picks: random bits plus a per-process counter.
std::string temp_name_for(const std::string& target_name) {
    // The counter is shared by every thread, while each thread seeds its own generator once.
    static std::atomic<uint64_t> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}()};
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%016llx%llx.tmp", static_cast<unsigned long long>(rng()),
                  static_cast<unsigned long long>(counter.fetch_add(1)));
    return "." + target_name + suffix;
}

Status write_all(int fd, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return AppError::io_errno(errno);
        }
        // A short write advances by what was written, and the loop resumes there.
        done += size_t(n);
    }
    return ok_status();
}

}  // namespace

Status write_thumbnail_into(int folder_fd, const std::string& name, const uint8_t* data, size_t size) {
    // c_str would cut the name at an embedded NUL, naming a different file.
    if (name.find('\0') != std::string::npos) return AppError::io_errno(EINVAL);
    const std::string temp = temp_name_for(name);
    // O_EXCL refuses any existing entry, a link included, rather than reusing it.
    int fd = ::openat(folder_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return AppError::io_errno(errno);
    Status written = write_all(fd, data, size);
    // A close error counts only when writing succeeded, so the first error is the one returned.
    if (::close(fd) != 0 && written.ok()) written = AppError::io_errno(errno);
    if (written.ok() && ::renameat(folder_fd, temp.c_str(), folder_fd, name.c_str()) != 0) {
        written = AppError::io_errno(errno);
    }
    // This runs for every failure after the temporary file exists, a failed rename included.
    if (!written.ok()) ::unlinkat(folder_fd, temp.c_str(), 0);
    return written;
}

}  // namespace tamsorel
