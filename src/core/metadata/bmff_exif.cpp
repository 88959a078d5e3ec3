#include "metadata/bmff_exif.h"

#include <algorithm>
#include <cstring>

namespace tamsorel {
namespace {

// More boxes at one level, or entries in a table, than any writer makes; past them the search
// ends.
constexpr int kMostBoxes = 4096;
constexpr uint64_t kMostEntries = 1u << 20;

struct Box {
    char type[4] = {};
    uint64_t at = 0;   // its content, past the header
    uint64_t end = 0;  // the end of its content
};

uint64_t be(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// Big-endian fields of a box's content, read forward through a small buffer.
class Cursor {
public:
    Cursor(const PictureBytes& picture, uint64_t at, uint64_t end) : picture_(picture), at_(at), end_(end) {}

    // An unsigned field of `n` bytes (0 to 8; none reads as 0); nothing past the end.
    std::optional<uint64_t> field(size_t n) {
        if (n > 8 || n > end_ - at_ || at_ > end_) return std::nullopt;
        if (n == 0) return 0;
        if (at_ < buf_at_ || at_ + n > buf_at_ + buf_size_) {
            buf_at_ = at_;
            buf_size_ = picture_.read_into(at_, buf_, size_t(std::min<uint64_t>(sizeof buf_, end_ - at_)));
            if (buf_size_ < n) return std::nullopt;
        }
        const uint64_t v = be(buf_ + (at_ - buf_at_), n);
        at_ += n;
        return v;
    }
    bool skip(uint64_t n) {
        if (at_ > end_ || n > end_ - at_) return false;
        at_ += n;
        return true;
    }
    uint64_t at() const { return at_; }

private:
    const PictureBytes& picture_;
    uint64_t at_, end_;
    uint8_t buf_[4096];
    uint64_t buf_at_ = 0;
    size_t buf_size_ = 0;
};

// The box whose header starts at `at`, inside a parent ending at `end`.
std::optional<Box> box_at(const PictureBytes& picture, uint64_t at, uint64_t end) {
    uint8_t h[16];
    if (at > end || end - at < 8 || picture.read_into(at, h, 8) != 8) return std::nullopt;
    Box box;
    std::memcpy(box.type, h + 4, 4);
    uint64_t size = be(h, 4);
    uint64_t header = 8;
    if (size == 1) {
        if (end - at < 16 || picture.read_into(at + 8, h + 8, 8) != 8) return std::nullopt;
        size = be(h + 8, 8);
        header = 16;
    } else if (size == 0) {
        size = end - at;  // to the end of its parent
    }
    if (size < header || size > end - at) return std::nullopt;
    box.at = at + header;
    box.end = at + size;
    return box;
}

// The first box of `type` among the boxes from `at` to `end`.
std::optional<Box> find_box(const PictureBytes& picture, uint64_t at, uint64_t end, const char* type) {
    for (int n = 0; n < kMostBoxes; ++n) {
        const auto box = box_at(picture, at, end);
        if (!box) return std::nullopt;
        if (std::memcmp(box->type, type, 4) == 0) return box;
        at = box->end;
    }
    return std::nullopt;
}

// The id of the first item of type "Exif" in the item information box.
std::optional<uint64_t> exif_item_id(const PictureBytes& picture, const Box& iinf) {
    Cursor c(picture, iinf.at, iinf.end);
    const auto version = c.field(1);
    if (!version || !c.skip(3)) return std::nullopt;
    const auto entries = c.field(*version == 0 ? 2 : 4);
    if (!entries) return std::nullopt;
    uint64_t at = c.at();
    for (uint64_t i = 0; i < std::min(*entries, kMostEntries); ++i) {
        const auto infe = box_at(picture, at, iinf.end);
        if (!infe) return std::nullopt;
        at = infe->end;
        if (std::memcmp(infe->type, "infe", 4) != 0) continue;
        Cursor e(picture, infe->at, infe->end);
        const auto v = e.field(1);
        if (!v || *v < 2 || !e.skip(3)) continue;  // versions before 2 name no item type
        const auto id = e.field(*v == 2 ? 2 : 4);
        const auto protection = e.field(2);
        const auto type = e.field(4);
        if (id && protection && type && *type == be(reinterpret_cast<const uint8_t*>("Exif"), 4)) return id;
    }
    return std::nullopt;
}

struct Place {
    uint64_t method = 0;  // 0: in the file; 1: in the item data box
    uint64_t offset = 0;
    uint64_t length = 0;  // 0: to the end
};

// Where the item locations box puts item `id`, when it is one piece of this file.
std::optional<Place> item_place(const PictureBytes& picture, const Box& iloc, uint64_t id) {
    Cursor c(picture, iloc.at, iloc.end);
    const auto version = c.field(1);
    if (!version || *version > 2 || !c.skip(3)) return std::nullopt;
    const auto sizes = c.field(2);
    if (!sizes) return std::nullopt;
    const size_t offset_size = size_t(*sizes >> 12 & 15), length_size = size_t(*sizes >> 8 & 15);
    const size_t base_size = size_t(*sizes >> 4 & 15), index_size = *version > 0 ? size_t(*sizes & 15) : 0;
    const auto items = c.field(*version < 2 ? 2 : 4);
    if (!items) return std::nullopt;
    // Items and their pieces together: a piece may take no bytes at all.
    uint64_t steps = 0;
    for (uint64_t i = 0; i < *items && ++steps < kMostEntries; ++i) {
        const auto item = c.field(*version < 2 ? 2 : 4);
        const auto method = *version > 0 ? c.field(2) : std::optional<uint64_t>(0);
        const auto reference = c.field(2);
        const auto base = c.field(base_size);
        const auto extents = c.field(2);
        if (!item || !method || !reference || !base || !extents) return std::nullopt;
        std::optional<Place> place;
        for (uint64_t e = 0; e < *extents; ++e) {
            if (++steps >= kMostEntries) return std::nullopt;
            const bool index = c.skip(index_size);
            const auto offset = c.field(offset_size);
            const auto length = c.field(length_size);
            if (!index || !offset || !length) return std::nullopt;
            if (e == 0) place = Place{*method & 15, *base + *offset, *length};
        }
        if (*item != id) continue;
        if (*extents != 1 || *reference != 0 || place->method > 1) return std::nullopt;
        return place;
    }
    return std::nullopt;
}

}  // namespace

bool is_bmff(const PictureBytes& picture) {
    uint8_t h[8];
    return picture.read_into(0, h, 8) == 8 && std::memcmp(h + 4, "ftyp", 4) == 0;
}

std::optional<ExifWindow> bmff_exif_window(const PictureBytes& picture) {
    if (!is_bmff(picture)) return std::nullopt;
    const auto meta = find_box(picture, 0, picture.size(), "meta");
    if (!meta || meta->end - meta->at < 4) return std::nullopt;
    const uint64_t children = meta->at + 4;  // past its version and flags
    const auto iinf = find_box(picture, children, meta->end, "iinf");
    const auto iloc = find_box(picture, children, meta->end, "iloc");
    if (!iinf || !iloc) return std::nullopt;
    const auto id = exif_item_id(picture, *iinf);
    if (!id) return std::nullopt;
    const auto place = item_place(picture, *iloc, *id);
    if (!place) return std::nullopt;
    uint64_t start = place->offset, end = picture.size();
    if (place->method == 1) {
        const auto idat = find_box(picture, children, meta->end, "idat");
        if (!idat || place->offset > idat->end - idat->at) return std::nullopt;
        start = idat->at + place->offset;
        end = idat->end;
    }
    if (start > end || (place->length != 0 && place->length > end - start)) return std::nullopt;
    if (place->length != 0) end = start + place->length;
    // The item starts with the offset of the TIFF header past this field.
    uint8_t head[4];
    if (end - start < 4 || picture.read_into(start, head, 4) != 4) return std::nullopt;
    const uint64_t skip = be(head, 4);
    if (skip > end - start - 4) return std::nullopt;
    return ExifWindow{start + 4 + skip, end - start - 4 - skip};
}

}  // namespace tamsorel
