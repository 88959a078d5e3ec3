#include "metadata/exif_block.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tamsorel {
namespace {

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

// More blocks than any writer puts before its EXIF; past them the file is not searched further.
constexpr int kMostBlocks = 65536;

std::optional<HeldBytes> hold_block(const PictureBytes& picture, uint64_t at, uint64_t size) {
    if (size == 0 || size > kMostExifBlockBytes || at + size > picture.size()) return std::nullopt;
    ByteAllowance bound(kMostExifBlockBytes);
    auto held = picture.hold(at, size_t(size), bound);
    if (!held || held->size() != size) return std::nullopt;
    return held;
}

// A block that starts with the JPEG marker's "Exif\0\0" (some writers keep it in WebP and PNG
// too) is taken from after it.
std::optional<HeldBytes> hold_tiff_block(const PictureBytes& picture, uint64_t at, uint64_t size) {
    uint8_t head[6];
    if (size >= 6 && picture.read_into(at, head, 6) == 6 && std::memcmp(head, "Exif\0\0", 6) == 0) {
        at += 6, size -= 6;
    }
    return hold_block(picture, at, size);
}

std::optional<HeldBytes> jpeg_exif(const PictureBytes& picture) {
    uint64_t p = 2;
    for (int n = 0; n < kMostBlocks; ++n) {
        uint8_t m[4];
        if (picture.read_into(p, m, 4) != 4 || m[0] != 0xFF) return std::nullopt;
        if (m[1] == 0xFF) {  // fill byte
            ++p;
            continue;
        }
        if (m[1] == 0xD9 || m[1] == 0xDA) return std::nullopt;  // the end, or the picture's data
        if (m[1] == 0x01 || (m[1] >= 0xD0 && m[1] <= 0xD7)) {
            p += 2;
            continue;
        }
        const uint16_t length = be16(m + 2);
        if (length < 2) return std::nullopt;
        if (m[1] == 0xE1 && length >= 8) {
            uint8_t sig[6];
            if (picture.read_into(p + 4, sig, 6) == 6 && std::memcmp(sig, "Exif\0\0", 6) == 0) {
                return hold_block(picture, p + 10, length - 8u);
            }
        }
        p += 2 + uint64_t(length);
    }
    return std::nullopt;
}

std::optional<HeldBytes> png_exif(const PictureBytes& picture) {
    uint64_t p = 8;
    for (int n = 0; n < kMostBlocks; ++n) {
        uint8_t head[8];
        if (picture.read_into(p, head, 8) != 8) return std::nullopt;
        const uint32_t length = be32(head);
        if (length > 0x7FFFFFFFu) return std::nullopt;
        if (std::memcmp(head + 4, "eXIf", 4) == 0) return hold_tiff_block(picture, p + 8, length);
        if (std::memcmp(head + 4, "IEND", 4) == 0) return std::nullopt;
        p += 12 + uint64_t(length);
    }
    return std::nullopt;
}

std::optional<HeldBytes> webp_exif(const PictureBytes& picture) {
    uint8_t head[12];
    if (picture.read_into(0, head, 12) != 12) return std::nullopt;
    const uint64_t end = std::min<uint64_t>(uint64_t(le32(head + 4)) + 8, picture.size());
    uint64_t p = 12;
    for (int n = 0; n < kMostBlocks && p + 8 <= end; ++n) {
        if (picture.read_into(p, head, 8) != 8) return std::nullopt;
        const uint32_t size = le32(head + 4);
        if (std::memcmp(head, "EXIF", 4) == 0) return hold_tiff_block(picture, p + 8, size);
        p += 8 + uint64_t(size) + (size & 1);
    }
    return std::nullopt;
}

// A TIFF file's EXIF fields are its directories, anywhere in the file beside the pixels and
// whatever tags it carries: a small TIFF of the same byte order is written with only the fields
// the readers use, each value read from its place.
class TiffFields {
public:
    explicit TiffFields(const PictureBytes& picture) : picture_(picture) {}

    std::optional<HeldBytes> copy() {
        uint8_t head[8];
        if (picture_.read_into(0, head, 8) != 8) return std::nullopt;
        little_ = head[0] == 'I';
        out_.assign(head, head + 4);
        put32(8);
        static const std::vector<uint16_t> kImage{271, 272, 274, 34665, 34853};
        if (!write_ifd(u32(head + 4), kImage)) return std::nullopt;
        ByteAllowance bound(kMostExifBlockBytes);
        auto held = PictureBytes::buffer(out_.size(), bound);
        if (!held) return std::nullopt;
        std::memcpy(held->writable(), out_.data(), out_.size());
        return held;
    }

private:
    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        std::vector<uint8_t> value;  // as the file has it, or the pointed-to directory's offset
    };

    uint16_t u16(const uint8_t* p) const { return little_ ? uint16_t(p[0] | p[1] << 8) : be16(p); }
    uint32_t u32(const uint8_t* p) const { return little_ ? le32(p) : be32(p); }
    void put16(uint16_t v) {
        if (little_) out_.insert(out_.end(), {uint8_t(v), uint8_t(v >> 8)});
        else out_.insert(out_.end(), {uint8_t(v >> 8), uint8_t(v)});
    }
    void put32(uint32_t v) {
        if (little_) out_.insert(out_.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
        else out_.insert(out_.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    }
    void set32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out_[at + size_t(i)] = uint8_t(little_ ? v >> (8 * i) : v >> (8 * (3 - i)));
    }

    static uint32_t type_bytes(uint16_t type) {
        switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: return 8;
        default: return 0;
        }
    }

    // The wanted entries of the directory at `at`, their values read (each at most a block).
    std::vector<Entry> read_ifd(uint32_t at, const std::vector<uint16_t>& wanted) {
        std::vector<Entry> entries;
        uint8_t n[2];
        if (picture_.read_into(at, n, 2) != 2) return entries;
        const uint16_t count = u16(n);
        std::vector<uint8_t> dir(size_t(count) * 12);
        dir.resize(picture_.read_into(at + 2, dir.data(), dir.size()));
        for (size_t i = 0; i + 12 <= dir.size(); i += 12) {
            const uint8_t* e = dir.data() + i;
            Entry entry{u16(e), u16(e + 2), u32(e + 4), {}};
            if (std::find(wanted.begin(), wanted.end(), entry.tag) == wanted.end()) continue;
            const uint64_t bytes = uint64_t(type_bytes(entry.type)) * entry.count;
            if (bytes == 0 || bytes > 64 * 1024) continue;
            entry.value.resize(size_t(bytes));
            if (bytes <= 4) std::memcpy(entry.value.data(), e + 8, size_t(bytes));
            else if (picture_.read_into(u32(e + 8), entry.value.data(), size_t(bytes)) != bytes) continue;
            entries.push_back(std::move(entry));
        }
        return entries;
    }

    // Writes the directory at `at` with only `wanted`, its values after it, then the
    // directories its pointer fields name.
    bool write_ifd(uint32_t at, const std::vector<uint16_t>& wanted) {
        if (++depth_ > 3) return false;
        const std::vector<Entry> entries = read_ifd(at, wanted);
        put16(uint16_t(entries.size()));
        std::vector<std::pair<size_t, const Entry*>> pointers;
        std::vector<std::pair<size_t, const Entry*>> outside;
        for (const Entry& e : entries) {
            put16(e.tag), put16(e.type), put32(e.count);
            const size_t slot = out_.size();
            put32(0);
            if (e.tag == 34665 || e.tag == 34853) pointers.emplace_back(slot, &e);
            else if (e.value.size() <= 4) std::memcpy(out_.data() + slot, e.value.data(), e.value.size());
            else outside.emplace_back(slot, &e);
        }
        put32(0);  // no next directory
        for (auto [slot, e] : outside) {
            if (out_.size() & 1) out_.push_back(0);
            set32(slot, uint32_t(out_.size()));
            out_.insert(out_.end(), e->value.begin(), e->value.end());
        }
        static const std::vector<uint16_t> kPhoto{36867, 36881};
        static const std::vector<uint16_t> kGps{0, 1, 2, 3, 4};
        for (auto [slot, e] : pointers) {
            if (e->value.size() != 4) continue;
            if (out_.size() & 1) out_.push_back(0);
            set32(slot, uint32_t(out_.size()));
            if (!write_ifd(u32(e->value.data()), e->tag == 34665 ? kPhoto : kGps)) return false;
        }
        return true;
    }

    const PictureBytes& picture_;
    bool little_ = true;
    int depth_ = 0;
    std::vector<uint8_t> out_;
};

}  // namespace

PictureContainer picture_container(const PictureBytes& picture) {
    uint8_t h[12] = {};
    const size_t got = picture.read_into(0, h, sizeof h);
    if (got >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) return PictureContainer::Jpeg;
    if (got >= 8 && std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0) return PictureContainer::Png;
    if (got >= 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WEBP", 4) == 0) return PictureContainer::WebP;
    if (got >= 8 && (std::memcmp(h, "II*\0", 4) == 0 || std::memcmp(h, "MM\0*", 4) == 0)) return PictureContainer::Tiff;
    return PictureContainer::Other;
}

std::optional<HeldBytes> read_exif_block(const PictureBytes& picture) {
    switch (picture_container(picture)) {
    case PictureContainer::Jpeg: return jpeg_exif(picture);
    case PictureContainer::Png: return png_exif(picture);
    case PictureContainer::WebP: return webp_exif(picture);
    case PictureContainer::Tiff: return TiffFields(picture).copy();
    case PictureContainer::Other: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace tamsorel
