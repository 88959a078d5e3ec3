#pragma once
// The EXIF block of a picture, found by walking its container's blocks by their headers: a
// JPEG's APP1 "Exif" segment, a PNG's eXIf chunk (or, without one, its "Raw profile type exif"
// text), a WebP's EXIF chunk, a HEIF or AVIF picture's "Exif" item, and a TIFF file's own
// directories. Whatever the container, what is handed on is the block reduced (exif_reduce.h):
// a small TIFF of only the fields the readers use, so no parser ever sees the file's own
// directories, and a picture of any size costs at most that small block.

#include "metadata/exif_reduce.h"
#include "metadata/picture_bytes.h"
#include "metadata/png_text_exif.h"

#include <optional>

namespace tamsorel {

// A block larger than this is passed over: no encoder writes one, and the fields read sit near
// its start anyway.
inline constexpr size_t kMostExifBlockBytes = 4 * 1024 * 1024;

// The most the read of one picture's block takes from its allowance.
inline constexpr size_t kExifReadBytes = kRawProfileReadBytes + kExifReduceBytes;

enum class PictureContainer { Jpeg, Png, WebP, Tiff, Bmff, Other };

// The container of a picture, from its first bytes.
PictureContainer picture_container(const PictureBytes& picture);

// The reduced block, its memory (and that of a text's decoding) taken from `allowance` first;
// nothing when the picture has none, its block is larger than the bound above or lies past the
// file's end, none of the fields read are in it, or the container is none of these.
std::optional<HeldBytes> read_exif_block(const PictureBytes& picture, ByteAllowance& allowance);

}  // namespace tamsorel
