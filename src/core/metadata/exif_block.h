#pragma once
// The EXIF block of a picture, found by walking its container's blocks by their headers and read
// alone: a JPEG's APP1 "Exif" segment, a PNG's eXIf chunk, a WebP's EXIF chunk, and for a TIFF
// file (whose EXIF fields are its own directories) a small TIFF of only the fields the readers
// use. Nothing else the picture carries is read, so a file of any size costs at most the block.

#include "metadata/picture_bytes.h"

#include <optional>

namespace tamsorel {

// A block larger than this is passed over: no encoder writes one, and the fields read sit near
// its start anyway.
inline constexpr size_t kMostExifBlockBytes = 4 * 1024 * 1024;

enum class PictureContainer { Jpeg, Png, WebP, Tiff, Other };

// The container of a picture, from its first bytes.
PictureContainer picture_container(const PictureBytes& picture);

// The block as a TIFF header and its directories (a leading "Exif\0\0" taken off); nothing when
// the picture has none, it is larger than the bound above, or the container is none of these.
std::optional<HeldBytes> read_exif_block(const PictureBytes& picture);

}  // namespace tamsorel
