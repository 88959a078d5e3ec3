#pragma once
// The EXIF block a PNG keeps as text, as converters wrote it before PNG had a chunk of its own
// for it: the chunk "Raw profile type exif" (tEXt, zTXt or iTXt, compressed or not), whose text
// is the profile's name on a line, its length in decimal on the next, then its bytes in
// hexadecimal over lines. The chunk is read forward a piece at a time, inflated and decoded as
// it goes, and only the decoded block is held, its memory (and the inflater's) taken from an
// allowance first.

#include "metadata/picture_bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tamsorel {

// A decoded block longer than this is not read: converters copy a JPEG's EXIF segment, which
// holds at most 64 KiB.
inline constexpr size_t kMostRawProfileBytes = 256 * 1024;
// The most a decode takes from its allowance: the block and the inflater's state.
inline constexpr size_t kRawProfileReadBytes = kMostRawProfileBytes + 64 * 1024;

// A chunk's data: `size` bytes at `at`, of the chunk type `type` (its four letters).
struct PngTextChunk {
    uint64_t at = 0;
    uint32_t size = 0;
    const char* type = "";
};

// Whether the chunk is a text chunk holding that profile (its keyword alone is read).
bool is_raw_profile_exif(const PictureBytes& picture, const PngTextChunk& chunk);

// The profile's bytes, decoded; nothing when its text does not decode, ends before its
// length, or declares more than kMostRawProfileBytes, or when the allowance has not room.
std::optional<HeldBytes> read_raw_profile_exif(const PictureBytes& picture, const PngTextChunk& chunk,
                                               ByteAllowance& allowance);

}  // namespace tamsorel
