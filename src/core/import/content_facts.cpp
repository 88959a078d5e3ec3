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
    if (fd.get() < 0) return AppError::io_errno(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return AppError::io_errno(errno);
    if (!S_ISREG(st.st_mode)) return AppError::io(std::string(kNotRegularFileText));
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);

    HashedFile out;
    out.identity = FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                                static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                                static_cast<int64_t>(st.st_mtim.tv_nsec)};
    TAM_ASSIGN(out.hash, blake3_fd_hex(fd.get(), kHashBufferSize));
    return out;
}

ImageFacts read_image_facts(const std::filesystem::path& path, std::string_view ext) {
    ImageFacts facts;
    std::optional<uint32_t> orientation = read_exif_orientation(path);
    if (auto size = read_image_dimensions(path, ext)) {
        bool turned = orientation && *orientation >= 5 && *orientation <= 8;
        facts.width = turned ? size->height : size->width;
        facts.height = turned ? size->width : size->height;
    }
    if (auto gps = read_exif_gps(path)) {
        facts.latitude = gps->latitude;
        facts.longitude = gps->longitude;
    }
    facts.capture_time = read_exif_capture_time(path);
    if (facts.capture_time && *facts.capture_time <= 0) facts.capture_time.reset();
    return facts;
}

std::string read_text_body_bounded(const std::filesystem::path& path) {
    Result<std::string> bytes = read_regular_file(path, kMaxTextBodyBytes);
    if (!bytes.ok() || !is_valid_utf8(bytes.value())) return {};
    return std::move(bytes).value();
}

ReadAhead read_ahead(const std::filesystem::path& path) {
    ReadAhead out;
    try {
        Result<HashedFile> hashed = hash_file(path);
        if (!hashed.ok()) return out;
        out.hashed = std::move(hashed).value();
        std::string name = path_text(path.filename());
        std::string ext = item_ext(name);
        ItemKind kind = item_kind_from_word(classify_kind_name(ext));
        if (kind == ItemKind::Image) out.image = read_image_facts(path, ext);
        if (indexes_text_body(kind, ext)) out.body = read_text_body_bounded(path);
    } catch (...) {
        out = ReadAhead{};  // the file's own turn reads everything again
    }
    return out;
}

}  // namespace tamsorel::import
