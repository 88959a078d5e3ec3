#include "thumbnail/tiff_file.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace tamsorel {
namespace {

// Bytes replaced in the view: the count field of one directory entry.
struct Patch {
    uint64_t at = 0;
    uint8_t bytes[8] = {};
    size_t size = 0;
};

struct View {
    explicit View(const PictureBytes& p) : picture(p) {}
    PictureBytes picture;
    uint64_t position = 0;
    std::vector<Patch> patches;
};

// Bytes of one value of a TIFF field type; unknown types as the widest.
uint64_t type_bytes(uint16_t type) {
    switch (type) {
    case TIFF_BYTE: case TIFF_ASCII: case TIFF_SBYTE: case TIFF_UNDEFINED: return 1;
    case TIFF_SHORT: case TIFF_SSHORT: return 2;
    case TIFF_LONG: case TIFF_SLONG: case TIFF_FLOAT: case TIFF_IFD: return 4;
    default: return 8;
    }
}

// The tags that say where the pixels are and how they are coded: kept whatever their size
// (libtiff bounds the counts of all but the first five by the picture's own layout).
bool places_pixels(uint16_t tag) {
    switch (tag) {
    case TIFFTAG_STRIPOFFSETS: case TIFFTAG_STRIPBYTECOUNTS: case TIFFTAG_TILEOFFSETS: case TIFFTAG_TILEBYTECOUNTS:
    case TIFFTAG_JPEGTABLES: case TIFFTAG_BITSPERSAMPLE: case TIFFTAG_TRANSFERFUNCTION: case TIFFTAG_COLORMAP:
    case TIFFTAG_EXTRASAMPLES: case TIFFTAG_SAMPLEFORMAT: case TIFFTAG_SMINSAMPLEVALUE: case TIFFTAG_SMAXSAMPLEVALUE:
    case TIFFTAG_YCBCRCOEFFICIENTS: case TIFFTAG_YCBCRSUBSAMPLING: case TIFFTAG_REFERENCEBLACKWHITE:
        return true;
    default:
        return false;
    }
}

// The count fields of the first directory's other tags to read as 1: each one whose values,
// beside those kept before it, would pass kKeptTagBytes (many tags of a megabyte each may all
// name the same bytes of a small file). A header or directory that cannot be read is left to
// libtiff to refuse.
std::vector<Patch> oversized_tags(const PictureBytes& picture) {
    uint8_t head[16];
    if (picture.read_into(0, head, sizeof head) < 8) return {};
    const bool little = head[0] == 'I' && head[1] == 'I';
    if (!little && !(head[0] == 'M' && head[1] == 'M')) return {};
    auto get = [little](const uint8_t* p, size_t n) {
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= uint64_t(p[little ? i : n - 1 - i]) << (8 * i);
        return v;
    };
    auto put = [little](uint8_t* p, size_t n, uint64_t v) {
        for (size_t i = 0; i < n; ++i) p[little ? i : n - 1 - i] = uint8_t(v >> (8 * i));
    };
    const uint64_t version = get(head + 2, 2);
    const bool big = version == 43;
    if (version != 42 && !big) return {};
    const uint64_t ifd = big ? get(head + 8, 8) : get(head + 4, 4);
    const size_t count_bytes = big ? 8 : 2, entry_bytes = big ? 20 : 12, field = big ? 8 : 4;
    uint8_t n_raw[8];
    if (picture.read_into(ifd, n_raw, count_bytes) != count_bytes) return {};
    // libtiff reads at most 65 535 entries; so does this.
    const uint64_t entries = std::min<uint64_t>(get(n_raw, count_bytes), 65535);
    std::vector<uint8_t> dir(size_t(entries) * entry_bytes);
    dir.resize(picture.read_into(ifd + count_bytes, dir.data(), dir.size()));
    std::vector<Patch> patches;
    uint64_t kept = 0;
    for (size_t at = 0; at + entry_bytes <= dir.size(); at += entry_bytes) {
        const uint8_t* e = dir.data() + at;
        const auto tag = uint16_t(get(e, 2));
        const uint64_t count = get(e + 4, field), each = type_bytes(uint16_t(get(e + 2, 2)));
        if (places_pixels(tag)) continue;
        if (count <= (kKeptTagBytes - kept) / each) {
            kept += count * each;
            continue;
        }
        // One value: inline for the narrow types, else read at the tag's own offset.
        Patch p;
        p.at = ifd + count_bytes + at + 4;
        p.size = field;
        put(p.bytes, field, 1);
        patches.push_back(p);
    }
    return patches;
}

tmsize_t view_read(thandle_t h, void* buf, tmsize_t size) {
    auto* v = static_cast<View*>(h);
    if (size <= 0) return 0;
    const uint64_t from = v->position;
    const size_t got = v->picture.read_into(from, buf, size_t(size));
    for (const Patch& p : v->patches) {
        const uint64_t lo = std::max(from, p.at), hi = std::min(from + got, p.at + p.size);
        if (lo < hi) std::memcpy(static_cast<uint8_t*>(buf) + (lo - from), p.bytes + (lo - p.at), size_t(hi - lo));
    }
    v->position += got;
    return tmsize_t(got);
}

tmsize_t view_write(thandle_t, void*, tmsize_t) { return -1; }

toff_t view_seek(thandle_t h, toff_t offset, int whence) {
    auto* v = static_cast<View*>(h);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = v->position;
    else if (whence == SEEK_END) base = v->picture.size();
    v->position = base + offset;
    return v->position;
}

int view_close(thandle_t h) {
    delete static_cast<View*>(h);
    return 0;
}

toff_t view_size(thandle_t h) { return static_cast<View*>(h)->picture.size(); }

int view_map(thandle_t, void**, toff_t*) { return 0; }
void view_unmap(thandle_t, void*, toff_t) {}

}  // namespace

TIFF* open_tiff_view(const PictureBytes& picture, const std::filesystem::path& name, TIFFOpenOptions* options) {
    auto view = std::make_unique<View>(picture);
    view->patches = oversized_tags(picture);
    // libtiff calls the close procedure only from TIFFClose: a failed open leaves the view here.
    TIFF* tif = TIFFClientOpenExt(name.c_str(), "rm", view.get(), view_read, view_write, view_seek, view_close,
                                  view_size, view_map, view_unmap, options);
    if (tif) view.release();
    return tif;
}

}  // namespace tamsorel
