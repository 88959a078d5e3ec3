#include "thumbnail/tiff_budget.h"

#include <algorithm>
#include <vector>

namespace tamsorel {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// Strips or tiles whose JPEG headers are looked at; past that many, each is taken to need its
// coefficients (a picture within the decode limit then has small ones).
constexpr uint32_t kJpegHeadersRead = 4096;

// The headers before a JPEG stream's first scan are read this far at most.
constexpr size_t kJpegHeaderBytes = 256 * 1024;

uint64_t chunk_count(TIFF* tif) { return TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif); }

uint64_t decoded_chunk_bytes(TIFF* tif) {
    const int64_t bytes = TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
    return uint64_t(std::max<int64_t>(bytes, 0));
}

// The codecs that decode a whole strip or tile into a buffer of their own before handing out
// any of it (PixarLog at 16 bits a sample, WebP as RGBA): twice its decoded size covers each.
bool decodes_whole_chunks(uint16_t compression) {
    return compression == COMPRESSION_PIXARLOG || compression == COMPRESSION_WEBP || compression == COMPRESSION_LERC ||
           compression == COMPRESSION_JBIG || compression == COMPRESSION_OJPEG;
}

// libjpeg's row buffers for one strip or tile: a few rows of blocks of every component.
uint64_t jpeg_row_bytes(TIFF* tif) {
    uint32_t width = 0;
    if (TIFFIsTiled(tif)) TIFFGetField(tif, TIFFTAG_TILEWIDTH, &width);
    else TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    uint16_t spp = 1, photometric = 0, sub_h = 2, sub_v = 2;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    uint64_t rows = 1;
    if (photometric == PHOTOMETRIC_YCBCR && TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &sub_h, &sub_v)) {
        rows = std::clamp<uint16_t>(sub_v, 1, 4);
    }
    return (uint64_t(width) + 64) * std::max<uint16_t>(spp, 1) * rows * 64;
}

bool any_jpeg_chunk_has_multiple_scans(TIFF* tif, const PictureBytes& picture) {
    const uint64_t file_size = picture.size();
    const uint64_t chunks = chunk_count(tif);
    if (chunks > kJpegHeadersRead) return true;
    for (uint32_t i = 0; i < chunks; ++i) {
        const uint64_t at = TIFFGetStrileOffset(tif, i), size = TIFFGetStrileByteCount(tif, i);
        if (at >= file_size || size == 0) continue;  // nothing there to decode
        if (jpeg_stream_has_multiple_scans(picture, at, std::min(size, file_size - at))) return true;
    }
    return false;
}

}  // namespace

bool jpeg_stream_has_multiple_scans(const PictureBytes& picture, uint64_t offset, uint64_t size) {
    // Read a little at a time: the headers before the first scan are usually a few hundred bytes.
    std::vector<uint8_t> head;
    const size_t limit = size_t(std::min<uint64_t>(size, kJpegHeaderBytes));
    auto have = [&](size_t n) {
        while (head.size() < n && head.size() < limit) {
            const size_t from = head.size(), want = std::min(limit, std::max(n, from + 4096));
            head.resize(want);
            const size_t got = from + picture.read_into(offset + from, head.data() + from, want - from);
            head.resize(got);
            if (got < want) break;
        }
        return head.size() >= n;
    };
    if (!have(4) || head[0] != 0xFF || head[1] != 0xD8) return true;
    int frame_components = -1;
    size_t i = 2;
    while (have(i + 4)) {
        const uint8_t* p = head.data();
        if (p[i] != 0xFF) return true;
        const uint8_t marker = p[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            i += 2;
            continue;
        }
        const size_t length = size_t(p[i + 2]) << 8 | p[i + 3];
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE) return true;  // progressive
            if (!have(i + 10)) return true;
            frame_components = head[i + 9];
        } else if (marker == 0xDA) {  // the first scan
            return frame_components < 0 || !have(i + 5) || int(head[i + 4]) < frame_components;
        } else if (marker == 0xD9) {
            return true;
        }
        if (length < 2) return true;
        i += 2 + length;
    }
    return true;
}

uint64_t libtiff_held_bytes(TIFF* tif, const PictureBytes& picture) {
    const uint64_t file_size = picture.size();
    const uint64_t chunks = chunk_count(tif);
    uint64_t raw = 0;
    for (uint32_t i = 0; i < chunks; ++i) raw = std::max(raw, TIFFGetStrileByteCount(tif, i));
    // Each strip's or tile's offset and byte count, as libtiff keeps them.
    uint64_t bytes = std::min(raw, file_size) + chunks * 2 * sizeof(uint64_t) + 2 * kMiB;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (decodes_whole_chunks(compression)) bytes += 2 * decoded_chunk_bytes(tif);
    if (compression == COMPRESSION_JPEG) {
        bytes += jpeg_row_bytes(tif);
        // A coefficient (2 bytes) for every sample, as an upper bound whatever the subsampling.
        if (any_jpeg_chunk_has_multiple_scans(tif, picture)) bytes += 2 * decoded_chunk_bytes(tif);
    }
    return bytes;
}

}  // namespace tamsorel
