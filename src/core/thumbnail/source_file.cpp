#include "thumbnail/source_file.h"

#include "metadata/picture_bytes.h"
#include "util/ascii.h"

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

size_t read_at(int fd, uint64_t offset, void* buf, size_t size) {
    return PictureBytes::in_file(fd, UINT64_MAX).read_into(offset, buf, size);
}

std::string source_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    if (name == "..") return {};
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return ascii_lower(std::string_view(name).substr(dot + 1));
}

}  // namespace tamsorel
