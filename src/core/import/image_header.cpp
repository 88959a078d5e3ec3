/*
 * Reads pixel width and height from the opening bytes of PNG, JPEG, GIF, WebP, TIFF and BMP files
 * without decoding any pixels. read_image_dimensions uses size_reader to pick one reader by
 * extension, wraps the picture in a HeaderReader and lets that reader pull bytes. Each reader
 * gives nothing on any signature mismatch or short read, and `sized` turns away zero or oversized
 * sides. HeaderReader keeps one 8 KiB window over the picture: forward reads and short seeks reuse
 * the bytes already loaded, while a far seek, which TIFF needs, just moves the window.
 */
#include "import/image_header.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <zlib.h>

namespace tamsorel::import {
namespace {

// A forward reader over a picture with an 8 KiB buffer and absolute seeks (TIFF points around).
class HeaderReader {
public:
    explicit HeaderReader(const PictureBytes& picture) : picture_(picture), size_(picture.size()) {}
    HeaderReader(const HeaderReader&) = delete;
    HeaderReader& operator=(const HeaderReader&) = delete;

    uint64_t size() const { return size_; }
    // The absolute position is the window's start plus the offset within it.
    uint64_t tell() const { return buf_pos_ + off_; }

    bool read(void* out, size_t n) {
        auto* dst = static_cast<uint8_t*>(out);
        while (n > 0) {
            // A refill happens only once the window is used up. A failure can leave part of `out`
            // already written.
            if (off_ == len_ && !fill()) return false;
            size_t take = std::min(n, len_ - off_);
            std::memcpy(dst, buf_.data() + off_, take);
            off_ += take;
            dst += take;
            n -= take;
        }
        return true;
    }
    bool skip(uint64_t n) { return seek(tell() + n); }
    bool seek(uint64_t pos) {
        // Seeking exactly to the end is allowed; seeking past it fails.
        if (pos > size_) return false;
        // A target inside the loaded window, or at its end, keeps the buffer. For example, with
        // 8192 bytes loaded from 0, seeking to 100 only sets off_ to 100.
        if (pos >= buf_pos_ && pos <= buf_pos_ + len_) {
            off_ = static_cast<size_t>(pos - buf_pos_);
            return true;
        }
        // Otherwise the window is emptied at `pos`, and the next read fills it from there.
        buf_pos_ = pos;
        off_ = len_ = 0;
        return true;
    }
    bool byte(uint8_t& b) { return read(&b, 1); }

private:
    bool fill() {
        // The next window starts where the current one ended.
        buf_pos_ += len_;
        off_ = len_ = 0;
        len_ = picture_.read_into(buf_pos_, buf_.data(), buf_.size());
        return len_ > 0;
    }

    const PictureBytes& picture_;
    uint64_t size_ = 0;
    std::array<uint8_t, 8192> buf_{};
    uint64_t buf_pos_ = 0;
    size_t off_ = 0, len_ = 0;
};

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }
uint32_t le24(const uint8_t* p) { return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[1] << 8 | p[0]); }

std::optional<ImageSize> sized(uint64_t w, uint64_t h) {
    if (w == 0 || h == 0 || w > UINT32_MAX || h > UINT32_MAX) return std::nullopt;
    return ImageSize{static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
}

std::optional<ImageSize> png_size(HeaderReader& r) {
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The buffer holds the 8-byte signature, the chunk length and type (8 bytes), the 13 bytes of
    // IHDR data and a 4-byte CRC: 33 bytes in all.
    uint8_t head[8 + 8 + 13 + 4];
    if (!r.read(head, sizeof head) || std::memcmp(head, kSignature, 8) != 0) return std::nullopt;
    if (be32(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0) return std::nullopt;
    // The CRC covers the chunk type and its data, 17 bytes, and is compared with the big-endian
    // value at offset 29.
    uLong crc = crc32(0L, head + 12, 4 + 13);
    if (crc != be32(head + 29)) return std::nullopt;
    uint32_t w = be32(head + 16), h = be32(head + 20);
    // PNG limits each side to 2^31-1.
    if (w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) return std::nullopt;
    return sized(w, h);
}

std::optional<ImageSize> jpeg_size(HeaderReader& r) {
    uint8_t soi[2];
    if (!r.read(soi, 2) || soi[0] != 0xFF || soi[1] != 0xD8) return std::nullopt;
    for (;;) {
        // Like libjpeg, skip stray bytes before a marker, any run of 0xFF fill bytes, and
        // 0xFF 0x00 pairs (a stuffed zero is no marker).
        uint8_t marker = 0;
        while (marker == 0) {
            uint8_t b = 0;
            do {
                if (!r.byte(b)) return std::nullopt;
            } while (b != 0xFF);
            do {
                if (!r.byte(marker)) return std::nullopt;
            } while (marker == 0xFF);
        }
        // SOI, RST0 to RST7 and TEM stand alone and carry no length field.
        if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;  // no length
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // end or scan before any frame header
        uint8_t len_bytes[2];
        if (!r.read(len_bytes, 2)) return std::nullopt;
        uint16_t len = be16(len_bytes);
        if (len < 2) return std::nullopt;
        // The frame headers are C0 to CF, except C4 (Huffman tables), C8 (reserved) and CC
        // (arithmetic conditioning).
        bool sof = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (sof) {
            uint8_t f[5];
            // The segment must hold at least precision, height and width, 6 bytes after its
            // length. The height is read from f[1] and the width from f[3].
            if (len < 2 + 6 || !r.read(f, 5)) return std::nullopt;
            return sized(be16(f + 3), be16(f + 1));
        }
        // The length counts its own two bytes, so the rest of the segment is len-2 bytes long.
        if (!r.skip(len - 2u)) return std::nullopt;
    }
}

std::optional<ImageSize> gif_size(HeaderReader& r) {
    uint8_t h[10];
    if (!r.read(h, sizeof h)) return std::nullopt;
    if (std::memcmp(h, "GIF87a", 6) != 0 && std::memcmp(h, "GIF89a", 6) != 0) return std::nullopt;
    // The GIF logical screen width and height are little-endian, at offsets 6 and 8.
    return sized(le16(h + 6), le16(h + 8));
}

std::optional<ImageSize> webp_size(HeaderReader& r) {
    uint8_t h[12 + 8];
    if (!r.read(h, sizeof h)) return std::nullopt;
    if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WEBP", 4) != 0) return std::nullopt;
    const uint8_t* chunk = h + 12;
    if (std::memcmp(chunk, "VP8 ", 4) == 0) {
        uint8_t f[10];
        if (!r.read(f, sizeof f)) return std::nullopt;
        // After the 3-byte frame tag comes the start code 9D 01 2A, then 14-bit width and height
        // fields whose top two bits hold scaling.
        if (f[3] != 0x9D || f[4] != 0x01 || f[5] != 0x2A) return std::nullopt;
        if (f[0] & 1) return std::nullopt;  // an inter frame cannot start the stream
        // For example, bytes 0x80 0x02 give 0x0280, a width of 640.
        return sized(le16(f + 6) & 0x3FFF, le16(f + 8) & 0x3FFF);
    }
    if (std::memcmp(chunk, "VP8L", 4) == 0) {
        uint8_t f[5];
        // VP8L starts with 0x2F, then 32 bits: width-1 (14 bits), height-1 (14 bits), alpha (1
        // bit) and version (3 bits).
        if (!r.read(f, sizeof f) || f[0] != 0x2F) return std::nullopt;
        uint32_t bits = le32(f + 1);
        if ((bits >> 29) != 0) return std::nullopt;  // version must be 0
        return sized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (std::memcmp(chunk, "VP8X", 4) == 0) {
        uint8_t f[10];
        // The VP8X payload has 4 bytes of flags, then a 24-bit canvas width-1 and height-1. This
        // allows sides up to 2^24.
        if (le32(chunk + 4) < 10 || !r.read(f, sizeof f)) return std::nullopt;
        return sized(uint64_t(le24(f + 4)) + 1, uint64_t(le24(f + 7)) + 1);
    }
    return std::nullopt;
}

std::optional<ImageSize> tiff_size(HeaderReader& r) {
    uint8_t h[16];
    // "II" marks little-endian byte order and "MM" big-endian.
    if (!r.read(h, 8)) return std::nullopt;
    bool le;
    if (h[0] == 'I' && h[1] == 'I') le = true;
    else if (h[0] == 'M' && h[1] == 'M') le = false;
    else return std::nullopt;
    auto u16 = [le](const uint8_t* p) { return le ? le16(p) : be16(p); };
    auto u32 = [le](const uint8_t* p) { return le ? le32(p) : be32(p); };
    auto u64 = [&](const uint8_t* p) {
        return le ? (uint64_t(le32(p + 4)) << 32 | le32(p)) : (uint64_t(be32(p)) << 32 | be32(p + 4));
    };
    uint16_t magic = u16(h + 2);
    bool big = false;
    uint64_t ifd = 0;
    // Magic 42 is classic TIFF with a 32-bit first-IFD offset. Magic 43 is BigTIFF: an offset size
    // of 8 and a zero word must follow, then a 64-bit offset.
    if (magic == 42) {
        ifd = u32(h + 4);
    } else if (magic == 43) {
        big = true;
        if (u16(h + 4) != 8 || u16(h + 6) != 0 || !r.read(h + 8, 8)) return std::nullopt;
        ifd = u64(h + 8);
    } else {
        return std::nullopt;
    }
    // Only the first IFD is searched, and an offset of 0 means there is none.
    if (ifd == 0 || !r.seek(ifd)) return std::nullopt;
    uint8_t cnt[8];
    uint64_t count = 0;
    if (big) {
        if (!r.read(cnt, 8)) return std::nullopt;
        count = u64(cnt);
    } else {
        if (!r.read(cnt, 2)) return std::nullopt;
        count = u16(cnt);
    }
    const size_t entry_size = big ? 20 : 12;
    std::optional<uint64_t> width, height;
    // The scan stops as soon as both tags have been seen.
    for (uint64_t i = 0; i < count && !(width && height); ++i) {
        uint8_t e[20];
        if (!r.read(e, entry_size)) return std::nullopt;
        uint16_t tag = u16(e), type = u16(e + 2);
        uint64_t n = big ? u64(e + 4) : u32(e + 4);
        const uint8_t* value = e + (big ? 12 : 8);
        // Tag 256 is ImageWidth and 257 is ImageLength; the value is read from the entry's inline
        // value field, at offset 8 in classic TIFF or 12 in BigTIFF.
        if ((tag != 256 && tag != 257) || n < 1) continue;
        uint64_t v;
        if (type == 3) v = u16(value);                      // SHORT
        else if (type == 4) v = u32(value);                 // LONG
        else if (type == 16 && big) v = u64(value);         // LONG8
        else return std::nullopt;
        (tag == 256 ? width : height) = v;
    }
    if (!width || !height) return std::nullopt;
    return sized(*width, *height);
}

std::optional<ImageSize> bmp_size(HeaderReader& r) {
    uint8_t h[26];
    // The 14-byte file header is followed by the 4-byte size of the DIB header.
    if (!r.read(h, 18) || h[0] != 'B' || h[1] != 'M') return std::nullopt;
    uint32_t dib = le32(h + 14);
    // A 12-byte core header stores width and height as 16-bit fields.
    if (dib == 12) {
        if (!r.read(h + 18, 4)) return std::nullopt;
        return sized(le16(h + 18), le16(h + 20));
    }
    // OS/2 2.x headers (16 to 64 bytes) share the Windows headers' first fields.
    if (dib < 16 || !r.read(h + 18, 8)) return std::nullopt;
    auto w = static_cast<int32_t>(le32(h + 18));
    auto ht = static_cast<int32_t>(le32(h + 22));
    // A negative height marks rows stored top-down, so its absolute value is used; the width must
    // be positive.
    if (w <= 0 || ht == 0 || ht == INT32_MIN) return std::nullopt;
    return sized(static_cast<uint64_t>(w), static_cast<uint64_t>(ht < 0 ? -int64_t(ht) : ht));
}

using SizeReader = std::optional<ImageSize> (*)(HeaderReader&);

SizeReader size_reader(std::string_view ext) {
    // Extensions without a reader, such as svg, heic and avif, fall through to nullptr, and
    // nothing is read.
    if (ext == "png" || ext == "apng") return png_size;
    if (ext == "jpg" || ext == "jpeg" || ext == "jfif") return jpeg_size;
    if (ext == "gif") return gif_size;
    if (ext == "webp") return webp_size;
    if (ext == "tif" || ext == "tiff") return tiff_size;
    if (ext == "bmp") return bmp_size;
    return nullptr;
}

}  // namespace

std::optional<ImageSize> read_image_dimensions(const uint8_t* data, size_t size, std::string_view ext) {
    if (data == nullptr) return std::nullopt;
    return read_image_dimensions(PictureBytes::in_memory(data, size), ext);
}

std::optional<ImageSize> read_image_dimensions(const PictureBytes& picture, std::string_view ext) {
    SizeReader reader = size_reader(ext);
    if (!reader) return std::nullopt;
    HeaderReader r(picture);
    return reader(r);
}

}  // namespace tamsorel::import
