#include "thumbnail/webp_orientation.h"

#include "metadata/exif.h"
#include "thumbnail/source_file.h"
#include "thumbnail/webp_chunks.h"

#include <algorithm>
#include <string>

namespace tamsorel {
namespace {

// More chunks than any encoder writes; past them the file is not searched further.
constexpr size_t kMostChunks = 4096;

// An orientation sits in the first directory, near the chunk's start; the rest (maker notes,
// a preview) is not needed for it.
constexpr uint32_t kMostExifBytes = 1024 * 1024;

}  // namespace

std::optional<uint32_t> read_webp_orientation(const std::filesystem::path& path) {
    auto file = open_source_file(path);
    if (!file.ok()) return std::nullopt;
    const auto chunk = find_webp_exif(file->get(), kMostChunks);
    if (!chunk) return std::nullopt;
    auto exif = read_file_range(file->get(), chunk->at, std::min(chunk->size, kMostExifBytes));
    if (!exif.ok()) return std::nullopt;
    // Some writers put the JPEG marker's "Exif\0\0" before the TIFF header.
    size_t skip = exif->compare(0, 6, std::string("Exif\0\0", 6)) == 0 ? 6 : 0;
    return read_exif_orientation(reinterpret_cast<const uint8_t*>(exif->data()) + skip, exif->size() - skip);
}

}  // namespace tamsorel
