/*
 * Builds image file bytes around an EXIF block for tests. Little- and big-endian integer writers
 * make TIFF directories and headers, and PNG chunks get their length and zlib checksum. The
 * container functions splice a block into a given PNG, WebP or JPEG, or build HEIF boxes from
 * nothing, computing each length and offset from the pieces already made. A bad input or an
 * oversized segment throws std::runtime_error.
 */
#include "exif_fixtures.h"

#include <zlib.h>

#include <cstdio>
#include <stdexcept>

namespace tamsorel::testing {

// Each char keeps only the low 8 bits of its shift, so le16(0x1234) gives "\x34\x12" and higher
// bits are dropped.
std::string le16(uint32_t v) { return {char(v), char(v >> 8)}; }
std::string le32(uint32_t v) { return le16(v) + le16(v >> 16); }
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::string tiff_directory(const std::vector<TiffEntry>& entries, uint32_t next) {
    // The count is written in 16 bits, and each entry takes 12 bytes, so n entries make 2 + 12n +
    // 4 bytes.
    std::string out = le16(uint32_t(entries.size()));
    for (const TiffEntry& e : entries) out += le16(e.tag) + le16(e.type) + le32(e.count) + le32(e.value);
    return out + le32(next);
}

std::string tiff_header(uint32_t first) { return std::string("II*\0", 4) + le32(first); }

std::string padded(std::string bytes, size_t size) {
    if (bytes.size() < size) bytes.resize(size, '\0');
    return bytes;
}

std::string png_chunk(const std::string& type, const std::string& data) {
    const std::string body = type + data;
    // The checksum covers the type and the data but not the length, as PNG requires.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    return be32(uint32_t(data.size())) + body + be32(uint32_t(crc));
}

std::string png_with_chunks(const std::string& png, const std::string& chunks) {
    // The signature (8), the header chunk's length and type (8), its 13 data bytes and its
    // checksum (4): the header chunk ends at byte 33, with its type at byte 12.
    const size_t after_header = 8 + 8 + 13 + 4;
    if (png.size() < after_header || png.compare(12, 4, "IHDR") != 0) throw std::runtime_error("not a PNG");
    return png.substr(0, after_header) + chunks + png.substr(after_header);
}

std::string raw_profile_text(const std::string& block) {
    char length[16];
    // The length is right-aligned in eight columns; at 36 bytes a line, a 40-byte block gives a
    // line of 72 digits, one of 8, then a final line end.
    std::snprintf(length, sizeof length, "%8zu", block.size());
    std::string out = "\nexif\n" + std::string(length) + "\n";
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < block.size(); ++i) {
        const auto b = uint8_t(block[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
        if (i % 36 == 35) out += '\n';
    }
    return out + "\n";
}

std::string zlib_compressed(const std::string& data) {
    // compressBound leaves room for the worst case, and the string is cut to the size compress
    // reports.
    uLongf size = compressBound(uLong(data.size()));
    std::string out(size, '\0');
    if (compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                 uLong(data.size())) != Z_OK) {
        throw std::runtime_error("compress failed");
    }
    out.resize(size);
    return out;
}

std::string raw_profile_chunk(const std::string& type, const std::string& block) {
    const std::string keyword("Raw profile type exif\0", 22);
    const std::string text = raw_profile_text(block);
    if (type == "tEXt") return png_chunk(type, keyword + text);
    if (type == "zTXt") return png_chunk(type, keyword + std::string(1, '\0') + zlib_compressed(text));
    // Compressed, with a language tag and a translated keyword.
    return png_chunk(type, keyword + std::string("\1\0", 2) + std::string("en\0", 3) + std::string("exif\0", 5) +
                               zlib_compressed(text));
}

std::string webp_with_exif(const std::string& webp, uint32_t width, uint32_t height, const std::string& block) {
    if (webp.size() < 20 || webp.compare(12, 4, "VP8 ") != 0) throw std::runtime_error("not a simple WebP");
    auto le24 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16)}; };
    const std::string vp8x = "VP8X" + le32(10) + std::string(1, '\x08') + std::string(3, '\0') + le24(width - 1) +
                             le24(height - 1);
    // A chunk of odd length gets one padding zero, which its size field leaves out.
    std::string exif = "EXIF" + le32(uint32_t(block.size())) + block;
    if (block.size() & 1) exif += '\0';
    // substr(12) drops the old RIFF header and keeps the VP8 chunk. The RIFF size counts "WEBP"
    // and the chunks, but not its own 8 bytes.
    const std::string chunks = vp8x + webp.substr(12) + exif;
    return "RIFF" + le32(uint32_t(4 + chunks.size())) + "WEBP" + chunks;
}

std::string jpeg_with_exif(const std::string& jpeg, const std::string& block) {
    const std::string payload = std::string("Exif\0\0", 6) + block;
    if (payload.size() + 2 > 0xFFFF) throw std::runtime_error("too large for a segment");
    // The length counts its own two bytes but not the marker: a 100-byte block gives a 106-byte
    // payload and a length of 108.
    const uint32_t length = uint32_t(payload.size() + 2);
    return jpeg.substr(0, 2) + "\xFF\xE1" + std::string{char(length >> 8), char(length)} + payload + jpeg.substr(2);
}

namespace {

std::string be16(uint32_t v) { return {char(v >> 8), char(v)}; }
std::string box(const std::string& type, const std::string& content) { return be32(uint32_t(8 + content.size())) + type + content; }
std::string full_box(const std::string& type, int version, const std::string& content) {
    return box(type, std::string(1, char(version)) + std::string(3, '\0') + content);
}

}  // namespace

std::string heif_with_exif(const std::string& block, HeifExif how) {
    const std::string item = be32(6) + std::string("Exif\0\0", 6) + block;
    const std::string ftyp = box("ftyp", "heic" + be32(0) + "mif1heic");
    const std::string hdlr = full_box("hdlr", 0, be32(0) + "pict" + std::string(12, '\0') + std::string(1, '\0'));
    const std::string iinf =
        full_box("iinf", 0, be16(1) + full_box("infe", 2, be16(1) + be16(0) + "Exif" + std::string(1, '\0')));
    const bool wide = how.locations_version == 2;
    // The item's place, once the boxes before it are sized.
    auto iloc = [&](uint32_t offset) {
        // Two pieces split the item in the middle: 27 bytes become 13 and 14, and the second
        // starts where the first ends.
        const uint32_t first = how.two_pieces ? uint32_t(item.size() / 2) : uint32_t(item.size());
        std::string extents = be32(offset) + be32(first);
        if (how.two_pieces) extents += be32(offset + first) + be32(uint32_t(item.size()) - first);
        return full_box("iloc", how.locations_version,
                        std::string("\x44\x00", 2) + (wide ? be32(1) : be16(1)) + (wide ? be32(1) : be16(1)) +
                            be16(how.in_item_data ? 1 : 0) + be16(0) + be16(how.two_pieces ? 2 : 1) + extents);
    };
    const std::string idat = how.in_item_data ? box("idat", item) : "";
    // iloc(0) is as long as the final box, since each field has a fixed width; 12 covers the meta
    // box's size, type, version and flags.
    const size_t meta_size = 12 + hdlr.size() + iinf.size() + iloc(0).size() + idat.size();
    // In the file, the item sits after ftyp, meta and the 8-byte mdat header.
    const uint32_t offset = how.in_item_data ? 0 : uint32_t(ftyp.size() + meta_size + 8);
    const std::string meta = full_box("meta", 0, hdlr + iinf + iloc(offset) + idat);
    return ftyp + meta + (how.in_item_data ? "" : box("mdat", item));
}

}  // namespace tamsorel::testing
