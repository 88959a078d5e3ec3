#pragma once
// A picture's EXIF block rewritten before anything parses it: a fresh small TIFF that holds only
// the fields the readers use, each tag once (its first entry decides), each value of a type the
// tag can have and no longer than the readers need. The walk reads the block where it lies, a
// few directory entries at a time, and visits only the primary image's directory and the Exif
// and GPS directories that one names, once each. So what the block declares (entries by the
// ten thousand, counts of 65 535, offsets past its end, directories naming each other, one value
// named by every entry) costs nothing: memory is the reduced block's, taken from an allowance
// before a byte is written, and time grows with the three directories' entries alone.

#include "metadata/picture_bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tamsorel {

// The bytes of a picture holding a TIFF header and its directories; the offsets written in them
// count from `at`.
struct ExifWindow {
    uint64_t at = 0;
    uint64_t size = 0;
};

// The most a reduced block takes: three directories of the fields read and their values, the
// longest of which (a camera's make and model) are kept up to kMostCameraTextBytes.
inline constexpr size_t kMostReducedExifBytes = 4096;
inline constexpr uint32_t kMostCameraTextBytes = 1024;
// The most a reduction takes from its allowance: the fields it gathers and the block.
inline constexpr size_t kExifReduceBytes = 32 * 1024;

// The reduced block of the window, in the window's byte order; its memory is taken from
// `allowance` first. Nothing when the window holds no TIFF header, none of the fields are kept,
// or the allowance has not room for it.
std::optional<HeldBytes> reduce_exif(const PictureBytes& picture, ExifWindow window, ByteAllowance& allowance);

}  // namespace tamsorel
