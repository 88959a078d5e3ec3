#pragma once
// The EXIF orientation of a WebP file, read from its "EXIF" chunk alone: a general metadata
// reader reads every chunk of the file into memory, and a WebP may carry hundreds of MiB beside
// a small picture.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tamsorel {

// nullopt when the file has no EXIF chunk, no orientation in it, or cannot be read.
std::optional<uint32_t> read_webp_orientation(const std::filesystem::path& path);

}  // namespace tamsorel
