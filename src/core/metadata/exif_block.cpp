/*
 * Finds the EXIF block of a JPEG, PNG, WebP, TIFF or HEIF/AVIF picture and hands it to
 * reduce_exif, which keeps only the fields read, with memory from the caller's allowance.
 * picture_container picks the format by its first bytes and read_exif_block sends the picture to
 * that format's finder. The JPEG, PNG and WebP walkers step over their blocks by the blocks' own
 * length fields, at most kMostBlocks of them, and return a window of the file. block_window bounds
 * each window by kMostExifBlockBytes and the file's size, and past_exif_marker drops a leading
 * "Exif\0\0". Only PNG's text profile is decoded into memory before the reduction.
 */
#include "metadata/exif_block.h"

#include "metadata/bmff_exif.h"

#include <algorithm>
#include <cstring>

namespace tamsorel {
namespace {

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t le32(const uint8_t* p) { return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]; }

// More blocks than any writer puts before its EXIF; past them the file is not searched further.
constexpr int kMostBlocks = 65536;

// A container's block of `size` bytes at `at`: within the bound and the file, else nothing.
std::optional<ExifWindow> block_window(const PictureBytes& picture, uint64_t at, uint64_t size) {
    // The size is compared with what is left after `at`, never added to it, so a huge size cannot
    // wrap around a sum.
    if (size == 0 || size > kMostExifBlockBytes || at > picture.size() || size > picture.size() - at) {
        return std::nullopt;
    }
    return ExifWindow{at, size};
}

// A block that starts with the JPEG marker's "Exif\0\0" (some writers keep it in WebP, PNG and
// HEIF too) is taken from after it.
ExifWindow past_exif_marker(const PictureBytes& picture, ExifWindow w) {
    uint8_t head[6];
    if (w.size >= 6 && picture.read_into(w.at, head, 6) == 6 && std::memcmp(head, "Exif\0\0", 6) == 0) {
        w.at += 6, w.size -= 6;
    }
    return w;
}

std::optional<ExifWindow> marked_window(const PictureBytes& picture, uint64_t at, uint64_t size) {
    const auto w = block_window(picture, at, size);
    if (!w) return std::nullopt;
    return past_exif_marker(picture, *w);
}

std::optional<ExifWindow> jpeg_exif(const PictureBytes& picture) {
    // Offset 2 is past the start-of-image marker that picture_container checked.
    uint64_t p = 2;
    for (int n = 0; n < kMostBlocks; ++n) {
        uint8_t m[4];
        // Four bytes are read even for markers without a length, so a marker whose length bytes
        // are cut off by the file's end stops the walk.
        if (picture.read_into(p, m, 4) != 4 || m[0] != 0xFF) return std::nullopt;
        if (m[1] == 0xFF) {  // fill byte
            ++p;
            continue;
        }
        if (m[1] == 0xD9 || m[1] == 0xDA) return std::nullopt;  // the end, or the picture's data
        // TEM and the restart markers carry no length, so only their two bytes are stepped over.
        if (m[1] == 0x01 || (m[1] >= 0xD0 && m[1] <= 0xD7)) {
            p += 2;
            continue;
        }
        const uint16_t length = be16(m + 2);
        if (length < 2) return std::nullopt;
        if (m[1] == 0xE1 && length >= 8) {
            uint8_t sig[6];
            if (picture.read_into(p + 4, sig, 6) == 6 && std::memcmp(sig, "Exif\0\0", 6) == 0) {
                // The length counts its own two bytes and the six of "Exif\0\0", so the block is
                // length − 8 bytes from p + 10: length 4660 at p = 20 gives 4652 bytes at 30.
                return block_window(picture, p + 10, length - 8u);
            }
        }
        // The two marker bytes plus the length, which already includes its own two bytes.
        p += 2 + uint64_t(length);
    }
    return std::nullopt;
}

// A PNG's eXIf chunk wherever it lies; without one, its first "Raw profile type exif" text,
// decoded into memory taken from the allowance.
std::optional<HeldBytes> png_exif(const PictureBytes& picture, ByteAllowance& allowance) {
    // Offset 8 is past the PNG signature.
    uint64_t p = 8;
    std::optional<PngTextChunk> profile;
    char types[4] = {};
    for (int n = 0; n < kMostBlocks; ++n) {
        uint8_t head[8];
        if (picture.read_into(p, head, 8) != 8) break;
        const uint32_t length = be32(head);
        // PNG chunk lengths stop at 2^31 − 1; a larger one ends the walk.
        if (length > 0x7FFFFFFFu) break;
        // An eXIf chunk wins even when a raw profile came earlier, since the walk goes on past the
        // profile until eXIf or IEND.
        if (std::memcmp(head + 4, "eXIf", 4) == 0) {
            const auto w = marked_window(picture, p + 8, length);
            if (!w) return std::nullopt;
            return reduce_exif(picture, *w, allowance);
        }
        if (std::memcmp(head + 4, "IEND", 4) == 0) break;
        // `types` is filled only while no profile is held, so once one is found it keeps that
        // chunk's type.
        if (!profile) {
            std::memcpy(types, head + 4, 4);
            const PngTextChunk chunk{p + 8, length, types};
            if (is_raw_profile_exif(picture, chunk)) profile = chunk;
        }
        // The length and type fields before the data and the CRC after it: 12 bytes beside the
        // data.
        p += 12 + uint64_t(length);
    }
    if (!profile) return std::nullopt;
    const auto block = read_raw_profile_exif(picture, *profile, allowance);
    if (!block) return std::nullopt;
    const PictureBytes decoded = PictureBytes::in_memory(block->data(), block->size());
    // `decoded` reads from `block`, which lives until this return; the reduction takes further
    // memory from the same allowance the decoding used.
    return reduce_exif(decoded, past_exif_marker(decoded, ExifWindow{0, block->size()}), allowance);
}

std::optional<ExifWindow> webp_exif(const PictureBytes& picture) {
    uint8_t head[12];
    if (picture.read_into(0, head, 12) != 12) return std::nullopt;
    // The RIFF size counts from byte 8, so the chunks end at that size + 8, or at the file's end
    // when that comes first.
    const uint64_t end = std::min<uint64_t>(uint64_t(le32(head + 4)) + 8, picture.size());
    uint64_t p = 12;
    for (int n = 0; n < kMostBlocks && p + 8 <= end; ++n) {
        if (picture.read_into(p, head, 8) != 8) return std::nullopt;
        const uint32_t size = le32(head + 4);
        if (std::memcmp(head, "EXIF", 4) == 0) return marked_window(picture, p + 8, size);
        // Chunk data are padded to an even length: a chunk of 7 bytes moves p by 8 + 7 + 1 = 16.
        p += 8 + uint64_t(size) + (size & 1);
    }
    return std::nullopt;
}

std::optional<ExifWindow> bmff_exif(const PictureBytes& picture) {
    const auto w = bmff_exif_window(picture);
    if (!w) return std::nullopt;
    // bmff_exif_window has already skipped the item's offset field; marked_window then drops the
    // "Exif\0\0" some writers put there and applies the size bound.
    return marked_window(picture, w->at, w->size);
}

std::optional<HeldBytes> reduced(const PictureBytes& picture, std::optional<ExifWindow> window,
                                 ByteAllowance& allowance) {
    if (!window) return std::nullopt;
    return reduce_exif(picture, *window, allowance);
}

}  // namespace

PictureContainer picture_container(const PictureBytes& picture) {
    // `h` is zeroed so bytes past a short read compare as zero, and each test checks that enough
    // bytes were read, so a file shorter than 12 bytes can still be recognized.
    uint8_t h[12] = {};
    const size_t got = picture.read_into(0, h, sizeof h);
    if (got >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) return PictureContainer::Jpeg;
    if (got >= 8 && std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0) return PictureContainer::Png;
    if (got >= 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WEBP", 4) == 0) return PictureContainer::WebP;
    if (got >= 8 && (std::memcmp(h, "II*\0", 4) == 0 || std::memcmp(h, "MM\0*", 4) == 0)) return PictureContainer::Tiff;
    if (got >= 8 && std::memcmp(h + 4, "ftyp", 4) == 0) return PictureContainer::Bmff;
    return PictureContainer::Other;
}

std::optional<HeldBytes> read_exif_block(const PictureBytes& picture, ByteAllowance& allowance) {
    switch (picture_container(picture)) {
    case PictureContainer::Jpeg: return reduced(picture, jpeg_exif(picture), allowance);
    case PictureContainer::Png: return png_exif(picture, allowance);
    case PictureContainer::WebP: return reduced(picture, webp_exif(picture), allowance);
    // A TIFF file's EXIF fields are its own directories, anywhere in the file beside its pixels.
    case PictureContainer::Tiff: return reduced(picture, ExifWindow{0, picture.size()}, allowance);
    case PictureContainer::Bmff: return reduced(picture, bmff_exif(picture), allowance);
    case PictureContainer::Other: return std::nullopt;
    }
    // Reached only with a value that no case names.
    return std::nullopt;
}

}  // namespace tamsorel
