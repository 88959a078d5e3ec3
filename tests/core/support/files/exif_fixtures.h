#pragma once
// EXIF blocks and the containers that carry them, written byte by byte: little-endian TIFF
// directories, PNG chunks with their checksums, a WebP's and a JPEG's EXIF blocks, a HEIF's
// Exif item, and the hex text ("Raw profile type exif") that converters kept in a PNG's text
// chunks.

#include <cstdint>
#include <string>
#include <vector>

namespace tamsorel::testing {

std::string le16(uint32_t v);
std::string le32(uint32_t v);
std::string be32(uint32_t v);

// One directory entry: `value` is the value itself when it fits in four bytes, else its offset.
struct TiffEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;
};
// A directory: its entry count, the entries as given (any order, repeats kept), the next
// directory's offset.
std::string tiff_directory(const std::vector<TiffEntry>& entries, uint32_t next = 0);
// "II*\0" and the first directory's offset.
std::string tiff_header(uint32_t first = 8);
// `bytes` grown with zeros to `size`.
std::string padded(std::string bytes, size_t size);

// A PNG chunk with its length and checksum.
std::string png_chunk(const std::string& type, const std::string& data);
// The PNG `png` with `chunks` put after its header chunk.
std::string png_with_chunks(const std::string& png, const std::string& chunks);
// The text "Raw profile type exif" holds: the name, the length, the bytes in hex, 72 digits a line.
std::string raw_profile_text(const std::string& block);
// `data` compressed as a zlib stream.
std::string zlib_compressed(const std::string& data);
// "Raw profile type exif" holding `block` in a chunk of `type`: "tEXt", "zTXt" or "iTXt" (the
// last compressed).
std::string raw_profile_chunk(const std::string& type, const std::string& block);

// The simple lossy WebP `webp` (RIFF, "VP8 " chunk) of `width` × `height` made extended, with an
// EXIF chunk holding `block`.
std::string webp_with_exif(const std::string& webp, uint32_t width, uint32_t height, const std::string& block);
// The JPEG `jpeg` with an APP1 "Exif" segment holding `block` right after its start.
std::string jpeg_with_exif(const std::string& jpeg, const std::string& block);

// A HEIF picture's boxes around an "Exif" item holding `block` (after its offset field and
// "Exif\0\0"): the item in the file's media data, or in the meta box's item data; in one piece, or
// split in two; listed by item location boxes of version 1, or 2 (32-bit item ids). No picture.
struct HeifExif {
    bool in_item_data = false;
    bool two_pieces = false;
    int locations_version = 1;
};
std::string heif_with_exif(const std::string& block, HeifExif how = {});

}  // namespace tamsorel::testing
