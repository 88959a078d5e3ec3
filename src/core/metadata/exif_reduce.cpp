#include "metadata/exif_reduce.h"

#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>

namespace tamsorel {
namespace {

enum class Kind {
    Number,     // BYTE, SHORT or LONG: its first element is read
    Text,       // ASCII: its first string is read
    Rationals,  // unsigned RATIONAL: its first three elements are read
    Directory,  // LONG or IFD: the offset of a directory
};

struct Wanted {
    uint16_t tag;
    Kind kind;
    // Number, Rationals: the elements kept. Text: the bytes of the first string kept.
    uint32_t most;
    // Text: a first string longer than `most` is dropped (the reader uses all of it) rather than
    // cut (the reader looks at its start alone).
    bool whole = false;
};

// The primary image's directory, in the order of their tags.
constexpr Wanted kImage[] = {
    {271, Kind::Text, kMostCameraTextBytes, true},   // Make
    {272, Kind::Text, kMostCameraTextBytes, true},   // Model
    {274, Kind::Number, 1},                          // Orientation
    {34665, Kind::Directory, 1},                     // the Exif directory
    {34853, Kind::Directory, 1},                     // the GPS directory
};
constexpr Wanted kPhoto[] = {
    {36867, Kind::Text, 32},  // DateTimeOriginal: its first 19 bytes are read
    {36881, Kind::Text, 16},  // OffsetTimeOriginal: its first 6
};
constexpr Wanted kGps[] = {
    {1, Kind::Text, 2},       // GPSLatitudeRef: one letter counts, anything longer does not
    {2, Kind::Rationals, 3},  // GPSLatitude: degrees, minutes, seconds
    {3, Kind::Text, 2},       // GPSLongitudeRef
    {4, Kind::Rationals, 3},  // GPSLongitude
};
constexpr size_t kMostKept = 5;
constexpr uint16_t kExifPointer = 34665, kGpsPointer = 34853;
constexpr bool is_pointer(uint16_t tag) { return tag == kExifPointer || tag == kGpsPointer; }
constexpr uint32_t kMostValueBytes = kMostCameraTextBytes + 1;

constexpr uint32_t element_bytes(uint16_t type) {
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
    }
}

bool type_fits(Kind kind, uint16_t type) {
    switch (kind) {
    case Kind::Number: return type == 1 || type == 3 || type == 4;
    case Kind::Text: return type == 2;
    case Kind::Rationals: return type == 5;
    case Kind::Directory: return type == 4 || type == 13;
    }
    return false;
}

// A field as it is written into the reduced block.
struct Field {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint32_t bytes = 0;
    std::array<uint8_t, kMostValueBytes> value{};
};

// The fields kept of one directory, in the order of the wanted tags.
struct Directory {
    std::array<Field, kMostKept> fields{};
    size_t size = 0;
};

class Reducer {
public:
    Reducer(const PictureBytes& picture, ExifWindow window) : picture_(picture), window_(window) {}

    // Reads the header and the three directories; false when there is no TIFF header.
    bool walk() {
        uint8_t head[8];
        if (read_window(0, head, 8) != 8) return false;
        if (head[0] == 'I' && head[1] == 'I') little_ = true;
        else if (head[0] == 'M' && head[1] == 'M') little_ = false;
        else return false;
        if (u16(head + 2) != 42) return false;
        std::memcpy(order_, head, 4);
        image_ = gather(u32(head + 4), kImage);
        // Each of the two named directories once, and nothing they name in turn.
        for (size_t i = 0; i < image_.size; ++i) {
            const Field& f = image_.fields[i];
            if (!is_pointer(f.tag)) continue;
            Directory& sub = f.tag == kExifPointer ? photo_ : gps_;
            sub = gather(u32(f.value.data()), f.tag == kExifPointer ? std::span<const Wanted>(kPhoto) : std::span<const Wanted>(kGps));
        }
        drop_empty_pointers();
        return image_.size > 0;
    }

    std::optional<HeldBytes> write(ByteAllowance& allowance) {
        auto held = PictureBytes::buffer(kMostReducedExifBytes, allowance);
        if (!held) return std::nullopt;
        out_ = held->writable();
        std::memcpy(out_, order_, 4);
        set32(4, 8);
        used_ = 8;
        if (!put_directory(image_, [&](const Field& pointer) {
                return put_directory(pointer.tag == kExifPointer ? photo_ : gps_, nullptr);
            })) {
            return std::nullopt;
        }
        held->shorten(used_);
        return held;
    }

private:
    uint16_t u16(const uint8_t* p) const { return little_ ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]); }
    uint32_t u32(const uint8_t* p) const {
        return little_ ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
                       : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    }

    // Bytes of the window at `at` (an offset the block wrote); fewer past its end.
    size_t read_window(uint64_t at, uint8_t* buf, size_t size) const {
        if (at >= window_.size) return 0;
        if (size > window_.size - at) size = size_t(window_.size - at);
        return picture_.read_into(window_.at + at, buf, size);
    }

    // The wanted fields of the directory at `at`, read a few entries at a time; the first
    // entry of each tag decides whether the tag is kept.
    Directory gather(uint32_t at, std::span<const Wanted> wanted) {
        Directory dir;
        uint8_t n[2];
        if (read_window(at, n, 2) != 2) return dir;
        const uint32_t count = u16(n);
        std::array<bool, kMostKept> seen{};
        std::array<Field, kMostKept> found{};
        std::array<bool, kMostKept> kept{};
        constexpr uint32_t kChunk = 32;
        uint8_t entries[kChunk * 12];
        for (uint32_t i = 0; i < count; i += kChunk) {
            const uint32_t take = std::min(kChunk, count - i);
            const size_t got = read_window(uint64_t(at) + 2 + uint64_t(i) * 12, entries, size_t(take) * 12);
            for (size_t e = 0; e + 12 <= got; e += 12) {
                const uint8_t* entry = entries + e;
                const uint16_t tag = u16(entry);
                for (size_t w = 0; w < wanted.size(); ++w) {
                    if (wanted[w].tag != tag || seen[w]) continue;
                    seen[w] = true;
                    kept[w] = take_value(wanted[w], entry, found[w]);
                }
            }
            if (got < size_t(take) * 12) break;  // the window ends inside the directory
        }
        for (size_t w = 0; w < wanted.size(); ++w) {
            if (kept[w]) dir.fields[dir.size++] = found[w];
        }
        return dir;
    }

    // The part of an entry's value the readers use, when its type and count fit its tag and
    // the whole value it declares lies inside the window.
    bool take_value(const Wanted& want, const uint8_t* entry, Field& field) const {
        const uint16_t type = u16(entry + 2);
        const uint32_t count = u32(entry + 4);
        if (!type_fits(want.kind, type) || count == 0) return false;
        const uint64_t declared = uint64_t(element_bytes(type)) * count;
        const bool inline_value = declared <= 4;
        const uint64_t at = inline_value ? 0 : u32(entry + 8);
        if (!inline_value && (at > window_.size || declared > window_.size - at)) return false;
        const uint32_t size = element_bytes(type);
        const uint32_t elements = want.kind == Kind::Text ? std::min(count, want.most + 1) : std::min(count, want.most);
        const uint32_t bytes = elements * size;
        field.tag = want.tag;
        if (inline_value) std::memcpy(field.value.data(), entry + 8, bytes);
        else if (read_window(at, field.value.data(), bytes) != bytes) return false;
        if (want.kind == Kind::Directory) {
            field.type = 4;  // written as a LONG offset, as readers expect
            field.count = 1;
            field.bytes = 4;
            return true;
        }
        field.type = type;
        if (want.kind != Kind::Text) {
            field.count = elements;
            field.bytes = bytes;
            return true;
        }
        // The first string, up to its NUL or the value's end, with a NUL after it.
        const auto* nul = static_cast<const uint8_t*>(std::memchr(field.value.data(), 0, bytes));
        uint32_t length = nul ? uint32_t(nul - field.value.data()) : bytes;
        if (length > want.most) {
            if (want.whole) return false;
            length = want.most;
        }
        field.value[length] = 0;
        field.count = length + 1;
        field.bytes = length + 1;
        return true;
    }

    // A pointer whose directory kept nothing is not written.
    void drop_empty_pointers() {
        Directory kept;
        for (size_t i = 0; i < image_.size; ++i) {
            const Field& f = image_.fields[i];
            if (is_pointer(f.tag) && (f.tag == kExifPointer ? photo_ : gps_).size == 0) continue;
            kept.fields[kept.size++] = f;
        }
        image_ = kept;
    }

    void set16(size_t at, uint16_t v) {
        out_[at] = uint8_t(little_ ? v : v >> 8);
        out_[at + 1] = uint8_t(little_ ? v >> 8 : v);
    }
    void set32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out_[at + size_t(i)] = uint8_t(little_ ? v >> (8 * i) : v >> (8 * (3 - i)));
    }
    // Room for `size` bytes more, at an even offset; the offset, or nothing past the bound.
    std::optional<size_t> room(size_t size) {
        used_ += used_ & 1;
        if (size > kMostReducedExifBytes - used_) return std::nullopt;
        const size_t at = used_;
        used_ += size;
        return at;
    }

    // Writes a directory, its values after it, then (for the primary one) through `sub` the
    // directories its pointers name, each pointer set to where its directory went.
    template <class Sub>
    bool put_directory(const Directory& dir, Sub&& sub) {
        const auto at = room(2 + dir.size * 12 + 4);
        if (!at) return false;
        set16(*at, uint16_t(dir.size));
        std::memset(out_ + *at + 2, 0, dir.size * 12 + 4);  // the next directory's offset stays 0
        for (size_t i = 0; i < dir.size; ++i) {
            const Field& f = dir.fields[i];
            const size_t entry = *at + 2 + i * 12;
            set16(entry, f.tag);
            set16(entry + 2, f.type);
            set32(entry + 4, f.count);
            if (is_pointer(f.tag)) continue;
            if (f.bytes <= 4) {
                std::memcpy(out_ + entry + 8, f.value.data(), f.bytes);
                continue;
            }
            const auto value = room(f.bytes);
            if (!value) return false;
            std::memcpy(out_ + *value, f.value.data(), f.bytes);
            set32(entry + 8, uint32_t(*value));
        }
        if constexpr (!std::is_same_v<std::decay_t<Sub>, std::nullptr_t>) {
            for (size_t i = 0; i < dir.size; ++i) {
                if (!is_pointer(dir.fields[i].tag)) continue;
                used_ += used_ & 1;
                set32(*at + 2 + i * 12 + 8, uint32_t(used_));
                if (!sub(dir.fields[i])) return false;
            }
        }
        return true;
    }

    const PictureBytes& picture_;
    const ExifWindow window_;
    bool little_ = true;
    uint8_t order_[4] = {};
    Directory image_, photo_, gps_;
    uint8_t* out_ = nullptr;
    size_t used_ = 0;
};

}  // namespace

std::optional<HeldBytes> reduce_exif(const PictureBytes& picture, ExifWindow window, ByteAllowance& allowance) {
    // A reducer holds its three directories' fields (some KiB), taken from the allowance too.
    static_assert(sizeof(Reducer) + kMostReducedExifBytes <= kExifReduceBytes);
    if (!allowance.take(sizeof(Reducer))) return std::nullopt;
    auto reducer = std::make_unique<Reducer>(picture, window);
    if (!reducer->walk()) return std::nullopt;
    return reducer->write(allowance);
}

}  // namespace tamsorel
