#include "thumbnail/source_file.h"

#include "util/ascii.h"
#include "util/file_io.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamsorel {
namespace {

// An error of the image road (the decoder's text is the OS error).
AppError open_failure(int err) { return thumbnail_failure(os_error_text(err)); }
AppError not_regular() { return thumbnail_failure(std::string(kNotRegularFileText)); }

}  // namespace

Result<SourcePicture> open_source_picture(const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos) return open_failure(EINVAL);
    // O_NONBLOCK so opening a FIFO cannot hang; the type is checked before anything is read. A
    // stored file replaced by a link is not read: its thumbnail would show another file.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (fd.get() < 0) return errno == ELOOP ? not_regular() : open_failure(errno);
    return source_picture_of(std::move(fd));
}

Result<SourcePicture> source_picture_of(UniqueFd fd) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return open_failure(errno);
    if (!S_ISREG(st.st_mode)) return not_regular();
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return SourcePicture(std::move(fd), uint64_t(std::max<off_t>(st.st_size, 0)));
}

PictureBytes current_bytes(const PictureBytes& picture) {
    struct stat st {};
    if (picture.fd() < 0 || ::fstat(picture.fd(), &st) != 0) return picture;
    return PictureBytes::in_file(picture.fd(), uint64_t(std::max<off_t>(st.st_size, 0)));
}

std::string source_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    if (name == "..") return {};
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return ascii_lower(std::string_view(name).substr(dot + 1));
}

}  // namespace tamsorel
