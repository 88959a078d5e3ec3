#include "thumbnail/source_file.h"

#include "util/ascii.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamsorel {
namespace {

// An error of the image road (the decoder's text is the OS error).
AppError open_failure(int err) { return thumbnail_failure(os_error_text(err)); }

Result<int> open_regular(const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos) return open_failure(EINVAL);
    // O_NONBLOCK so opening a FIFO cannot hang; the type is checked before anything is read. A
    // stored file replaced by a link is not read: its thumbnail would show another file.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return errno == ELOOP ? thumbnail_failure("通常のファイルではありません") : open_failure(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return open_failure(err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return thumbnail_failure("通常のファイルではありません");
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

}  // namespace

Result<UniqueFile> open_source_file(const std::filesystem::path& path) {
    TAM_ASSIGN(int fd, open_regular(path));
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        int err = errno;
        ::close(fd);
        return open_failure(err);
    }
    return UniqueFile(f);
}

Result<FileBytes> read_source_file(const std::filesystem::path& path) {
    TAM_ASSIGN(int fd, open_regular(path));
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return open_failure(errno);
    if (st.st_size < 0 || uint64_t(st.st_size) > kDecodeLimitBytes * 2) {
        return thumbnail_failure("ファイルが大きすぎます");
    }
    FileBytes out{PixelBuffer(size_t(st.st_size))};
    size_t done = 0;
    while (done < out.bytes.size()) {
        ssize_t n = ::read(fd, out.bytes.data() + done, out.bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return open_failure(errno);
        }
        if (n == 0) break;  // the file shrank meanwhile: decode what is there
        done += size_t(n);
    }
    if (done != out.bytes.size()) {
        PixelBuffer shorter(done);
        std::copy_n(out.bytes.data(), done, shorter.data());
        out.bytes = std::move(shorter);
    }
    return out;
}

size_t read_at(int fd, uint64_t offset, void* buf, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, static_cast<uint8_t*>(buf) + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    return done;
}

std::string source_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    if (name == "..") return {};
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return ascii_lower(std::string_view(name).substr(dot + 1));
}

}  // namespace tamsorel
