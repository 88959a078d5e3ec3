/*
 * Reads the per-file facts the import needs. hash_file opens a path without blocking and refuses
 * anything that is not a regular file. It then takes the file's identity from fstat on that same
 * descriptor and hashes the content through it with BLAKE3. The image_facts functions read EXIF
 * and header dimensions, from memory or by offset from a descriptor, and facts_from merges them.
 * text_body_from_bytes keeps valid UTF-8 text up to a size cap.
 */
#include "import/content_facts.h"

#include "import/file_facts.h"
#include "import/file_names.h"
#include "import/image_header.h"
#include "metadata/exif.h"
#include "metadata/text_files.h"
#include "util/blake3_hash.h"
#include "util/file_io.h"
#include "util/unicode.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "util/unique_fd.h"

namespace tamsorel::import {

using Fd = UniqueFd;

Result<HashedFile> hash_file(const std::filesystem::path& path) {
    if (path_has_nul(path)) return AppError::io(kNulInPath);
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused just below.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    // errno is read right after the failing call, before anything else can overwrite it.
    if (fd.get() < 0) return AppError::io_errno(errno);
    struct stat st {};
    // fstat runs on the open descriptor, so the identity and the hash describe the same file even
    // if the path is swapped after open.
    if (::fstat(fd.get(), &st) != 0) return AppError::io_errno(errno);
    if (!S_ISREG(st.st_mode)) return AppError::io(std::string(kNotRegularFileText));
    int flags = ::fcntl(fd.get(), F_GETFL);
    // Blocking reads are restored for hashing. If F_GETFL fails, the flags are left as they are.
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);

    HashedFile out;
    // Size and modification time come from the same fstat as the regular-file check.
    out.identity = FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                                static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                                static_cast<int64_t>(st.st_mtim.tv_nsec)};
    TAM_ASSIGN(out.hash, blake3_fd_hex(fd.get(), kHashBufferSize));
    return out;
}

namespace {

ImageFacts facts_from(std::optional<uint32_t> orientation, std::optional<ImageSize> size,
                      std::optional<GpsPosition> gps, std::optional<int64_t> capture_time) {
    ImageFacts facts;
    if (size) {
        // Worked example: orientation 6 with a 4000×3000 header gives width 3000 and height 4000.
        bool turned = orientation && *orientation >= 5 && *orientation <= 8;
        facts.width = turned ? size->height : size->width;
        facts.height = turned ? size->width : size->height;
    }
    if (gps) {
        facts.latitude = gps->latitude;
        facts.longitude = gps->longitude;
    }
    // A capture time of zero or below is dropped rather than recorded.
    if (capture_time && *capture_time > 0) facts.capture_time = capture_time;
    return facts;
}

// The header's size and the EXIF block's fields, each read alone.
ImageFacts image_facts(const PictureBytes& picture, std::string_view ext) {
    const ExifFacts exif = read_exif_facts(picture);
    return facts_from(exif.orientation, read_image_dimensions(picture, ext), exif.gps, exif.capture_time);
}

}  // namespace

ImageFacts image_facts_from_fd(int fd, uint64_t size, std::string_view ext) {
    return image_facts(PictureBytes::in_file(fd, size), ext);
}

ImageFacts image_facts_from_bytes(const uint8_t* data, std::size_t size, std::string_view ext) {
    // A null pointer yields empty facts without reading anything.
    if (data == nullptr) return {};
    return image_facts(PictureBytes::in_memory(data, size), ext);
}

std::string text_body_from_bytes(std::string_view content) {
    // A body of exactly kMaxTextBodyBytes is kept; one byte more, or any invalid UTF-8, gives an
    // empty string.
    if (content.size() > kMaxTextBodyBytes || !is_valid_utf8(content)) return {};
    return std::string(content);
}

}  // namespace tamsorel::import
