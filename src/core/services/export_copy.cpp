/*
 * Writes a copy of an open regular file into a chosen folder under a name that nothing occupies
 * yet. export_copy checks the source, then tries the plain name and then the numbered names from
 * numbered_name until an exclusive create succeeds. copy_contents streams the bytes through
 * write_all, the source's times are applied, and any failure after the create removes the target.
 * split_for_counter decides where the counter goes, and take_bytes_at_char_boundary keeps a
 * shortened name within kMaxFileNameBytes.
 */
#include "services/export_copy.h"

#include "util/unicode.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/unique_fd.h"

namespace tamsorel {
namespace {

using Fd = UniqueFd;

// Writes all of `data`, repeating interrupted and short writes; 0 or the errno value.
int write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A short write leaves part of the buffer unwritten; the pointer and count move on by what
        // was written, so the loop resumes there.
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// Streams `in` into `out`; 0 or the errno value.
int copy_contents(int in, int out) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A read of 0 bytes is the end of the source, the only way out of the loop besides an
        // error.
        if (n == 0) return 0;
        if (int err = write_all(out, buf, static_cast<size_t>(n))) return err;
    }
}

}  // namespace

std::pair<std::string, std::string> split_for_counter(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {std::string(name), std::string()};
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string numbered_name(std::string_view name, uint64_t n) {
    auto [stem, ext] = split_for_counter(name);
    std::string suffix = " (" + std::to_string(n) + ")";
    std::string candidate = stem + suffix + ext;
    // A candidate that fits is returned as it is: "photo.jpg" with n = 3 gives "photo (3).jpg".
    if (candidate.size() <= kMaxFileNameBytes) return candidate;
    size_t fixed = suffix.size() + ext.size();
    // When the suffix and extension alone leave room, only the stem is shortened: " (2)" plus
    // ".txt" take 8 bytes, so a 300-byte stem keeps at most 247. Otherwise the extension itself is
    // too long, and the whole candidate is cut.
    if (fixed < kMaxFileNameBytes) {
        std::string cut(take_bytes_at_char_boundary(stem, kMaxFileNameBytes - fixed));
        return cut + suffix + ext;
    }
    return std::string(take_bytes_at_char_boundary(candidate, kMaxFileNameBytes));
}

Result<std::filesystem::path> export_copy(int source, const std::filesystem::path& dest_dir, std::string_view name) {
    if (has_nul(dest_dir.native()) || has_nul(name)) return AppError::io_errno(EINVAL);
    struct stat st {};
    if (::fstat(source, &st) != 0) return AppError::io_errno(errno);
    if (!S_ISREG(st.st_mode)) return AppError::io_errno(EINVAL);
    // The copy reads from the start, whatever the descriptor's offset was before.
    if (::lseek(source, 0, SEEK_SET) < 0) return AppError::io_errno(errno);

    // Exclusive creation without following links: an existing file, folder or link (dangling
    // or not) at the candidate makes the open fail with EEXIST, and the next name is tried.
    const mode_t mode = st.st_mode & 0777;
    std::filesystem::path target;
    int fd = -1;
    // With n == 1 the plain `name` is tried; from 2 on the numbered names are tried, so the first
    // clash leads to "{stem} (2){ext}".
    for (uint64_t n = 1; fd < 0;) {
        target = dest_dir / (n == 1 ? std::string(name) : numbered_name(name, n));
        fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // An interrupted open retries the same name; only EEXIST moves on to the next number.
        if (fd >= 0 || errno == EINTR) continue;
        if (errno != EEXIST) return AppError::io_errno(errno);
        ++n;
    }
    Fd out(fd);

    int err = copy_contents(source, out.get());
    if (err == 0) {
        // The source's access and modification times are set only after all writes, so no later
        // write changes them.
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (::futimens(out.get(), times) != 0) err = errno;
    }
    // A copy or time error wins; a close error counts only when everything before it succeeded.
    if (int close_err = out.close() != 0 ? errno : 0; err == 0) err = close_err;
    if (err != 0) {
        ::unlink(target.c_str());
        return AppError::io_errno(err);
    }
    return target;
}

}  // namespace tamsorel
