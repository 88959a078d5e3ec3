/*
 * Decodes the entropy-coded pixels of a lossless WebP stream. EntropyImage::read takes the
 * optional colour cache, the optional picture that picks a group of codes for each block, and each
 * group's five prefix codes; decode_until then turns symbols into pixels up to a requested
 * position. A literal symbol gives one pixel from four codes, a copy repeats earlier pixels by a
 * length and a distance, and a cache symbol reuses a recently made pixel. Pixels sit either in a
 * whole array or in a power-of-two ring indexed through mask_, and decode_until resumes from the
 * saved pos_, col_ and row_ on each call. read_sub_image and measure_sub_image reuse the class for
 * the stream's inner pictures, the second visiting them row by row and keeping none.
 */
#include "thumbnail/lossless_entropy.h"

#include "thumbnail/lossless_transforms.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tamsorel {
namespace {

// A length or distance from its prefix symbol and extra bits.
uint32_t prefix_value(BitReader& br, int symbol) {
    if (symbol < 4) return uint32_t(symbol) + 1;
    // Symbols 0 to 3 give 1 to 4 with no extra bits. Symbol 5 has extra = 1 and offset = (2 + 1)
    // << 1 = 6, so its value is 7 or 8; symbol 4 gives 5 or 6, so the ranges follow on without
    // gaps.
    const int extra = (symbol - 2) >> 1;
    const uint32_t offset = (2u + uint32_t(symbol & 1)) << extra;
    return offset + br.read(extra) + 1;
}

constexpr uint8_t kCodeToPlane[120] = {
    0x18, 0x07, 0x17, 0x19, 0x28, 0x06, 0x27, 0x29, 0x16, 0x1a, 0x26, 0x2a, 0x38, 0x05, 0x37, 0x39, 0x15, 0x1b, 0x36, 0x3a,
    0x25, 0x2b, 0x48, 0x04, 0x47, 0x49, 0x14, 0x1c, 0x35, 0x3b, 0x46, 0x4a, 0x24, 0x2c, 0x58, 0x45, 0x4b, 0x34, 0x3c, 0x03,
    0x57, 0x59, 0x13, 0x1d, 0x56, 0x5a, 0x23, 0x2d, 0x44, 0x4c, 0x55, 0x5b, 0x33, 0x3d, 0x68, 0x02, 0x67, 0x69, 0x12, 0x1e,
    0x66, 0x6a, 0x22, 0x2e, 0x54, 0x5c, 0x43, 0x4d, 0x65, 0x6b, 0x32, 0x3e, 0x78, 0x01, 0x77, 0x79, 0x53, 0x5d, 0x11, 0x1f,
    0x64, 0x6c, 0x42, 0x4e, 0x76, 0x7a, 0x21, 0x2f, 0x75, 0x7b, 0x31, 0x3f, 0x63, 0x6d, 0x52, 0x5e, 0x00, 0x74, 0x7c, 0x41,
    0x4f, 0x10, 0x20, 0x62, 0x6e, 0x30, 0x73, 0x7d, 0x51, 0x5f, 0x40, 0x72, 0x7e, 0x61, 0x6f, 0x50, 0x71, 0x7f, 0x60, 0x70};

// The distance a copy reaches back, in pixels: small codes name nearby pixels in the rows above.
uint64_t copy_distance(uint32_t width, uint32_t code) {
    // Codes above 120 are plain distances less 120, so code 121 reaches back one pixel. Smaller
    // codes pick a table byte whose high nibble counts rows back and whose low nibble sets a
    // column offset of 8 minus it.
    if (code > 120) return code - 120;
    const int v = kCodeToPlane[code - 1];
    const int64_t dist = int64_t(v >> 4) * width + (8 - (v & 0xf));
    // A sum below one, possible near the left of a narrow picture, is raised to 1.
    return dist >= 1 ? uint64_t(dist) : 1;
}

// Multiplies by a fixed constant and keeps only the top `bits` bits, so the key is always below 1
// << bits, the cache's size.
uint32_t cache_key(uint32_t argb, int bits) { return (0x1e35a7bdu * argb) >> (32 - bits); }

}  // namespace

uint64_t ring_pixels(uint32_t width, uint64_t total) {
    // Room for the farthest distance, eight rows and one longest copy, but never more than the
    // picture, at least 1, rounded up to a power of two so that `pos & mask` wraps. Width 1000 on
    // a large picture: 1048576 + 8000 + 4096 = 1060672, rounded up to 2097152.
    return std::bit_ceil(std::max<uint64_t>(std::min(total, kMaxDistance + 8 * uint64_t(width) + kMaxCopy), 1));
}

bool read_sub_image(BitReader& br, uint32_t width, uint32_t height, std::vector<uint32_t>& out) {
    EntropyImage image;
    PictureCost unused;
    if (!image.read(br, width, height, EntropyImage::Kind::kWhole, unused) ||
        !image.decode_until(br, uint64_t(width) * height)) {
        return false;
    }
    out = image.take_whole();
    return true;
}

bool measure_sub_image(BitReader& br, uint32_t width, uint32_t height, const std::function<void(uint32_t)>& visit) {
    EntropyImage image;
    PictureCost unused;
    if (!image.read(br, width, height, EntropyImage::Kind::kMeasured, unused)) return false;
    const uint64_t total = uint64_t(width) * height;
    // One row at a time, so a ring never has to hold more than it was sized for; each row is
    // visited before its slots can be reused.
    for (uint64_t row = 0; row < total; row += width) {
        if (!image.decode_until(br, row + width)) return false;
        if (visit) {
            for (uint64_t p = row; p < row + width; ++p) visit(image.at(p));
        }
    }
    return true;
}

bool EntropyImage::read(BitReader& br, uint32_t width, uint32_t height, Kind kind, PictureCost& cost, uint64_t code_limit) {
    width_ = width;
    total_ = uint64_t(width) * height;
    const bool main = kind == Kind::kMain || kind == Kind::kMainMeasured;
    // A mask of all ones makes `pos & mask_` the position itself. kMainMeasured allocates no
    // pixels, as it reads only the header and codes.
    if (kind == Kind::kWhole) {
        px_.assign(total_, 0);
        mask_ = ~uint64_t(0);
    } else if (kind != Kind::kMainMeasured) {
        const uint64_t slots = ring_pixels(width, total_);
        px_.assign(slots, 0);
        mask_ = slots - 1;
    }
    if (br.read(1)) {
        cache_bits_ = int(br.read(4));
        if (cache_bits_ < 1 || cache_bits_ > 11) return false;
        cache_.assign(size_t(1) << cache_bits_, 0);
    }
    // With no group picture there is a single group, and it is used.
    std::vector<bool> used(1, true);
    if (main && br.read(1)) {
        // Blocks are 1 << group_bits pixels square, from 4 to 512.
        group_bits_ = 2 + int(br.read(3));
        group_width_ = subsampled(width, group_bits_);
        group_mask_ = (1u << group_bits_) - 1;
        const uint32_t group_height = subsampled(height, group_bits_);
        cost.kept_pixels += uint64_t(group_width_) * group_height;
        used.assign(1, false);
        auto note = [&used](uint32_t pixel) {
            // A block's group number is carried in bits 8 to 23 of its pixel in the group picture.
            const uint32_t g = pixel >> 8 & 0xffff;
            if (g >= used.size()) used.resize(g + 1, false);
            used[g] = true;
        };
        if (kind == Kind::kMain) {
            if (!read_sub_image(br, group_width_, group_height, group_of_)) return false;
            for (uint32_t& v : group_of_) {
                note(v);
                v = v >> 8 & 0xffff;
            }
        } else if (!measure_sub_image(br, group_width_, group_height, note)) {
            return false;
        }
    }
    // Codes that looked valid are still refused if their bits ran past the file's end.
    return read_groups(br, used, kind, cost, code_limit) && !br.ran_out();
}

// Every group's codes are read, for they follow one another in the stream; only those of groups
// some block uses are kept. Blocks then name their group by its place among the kept ones.
bool EntropyImage::read_groups(BitReader& br, const std::vector<bool>& used, Kind kind, PictureCost& cost, uint64_t code_limit) {
    // The first alphabet holds 256 literals, 24 length prefixes and one symbol per cache slot:
    // with cache_bits_ 4 it has 296 symbols.
    const size_t green = 256 + 24 + (cache_bits_ ? size_t(1) << cache_bits_ : 0);
    const size_t alphabets[5] = {green, 256, 256, 256, 40};
    const bool keep = kind != Kind::kMainMeasured;
    if (kind == Kind::kMain) tables_.reserve(size_t(code_limit));
    std::vector<CodeEntry> scratch;
    std::vector<std::array<size_t, 5>> starts;
    std::vector<uint32_t> place(used.size(), 0);
    const bool main = kind == Kind::kMain || kind == Kind::kMainMeasured;
    if (main) cost.groups = used.size();
    for (size_t g = 0; g < used.size(); ++g) {
        // Unkept codes are built into scratch and cleared at once, so only their validity and size
        // count.
        const bool kept = keep && used[g];
        if (used[g]) {
            place[g] = uint32_t(starts.size());
            starts.emplace_back();
            if (main) ++cost.groups_used;
        }
        for (size_t i = 0; i < 5; ++i) {
            std::vector<CodeEntry>& into = kept ? tables_ : scratch;
            // Kept implies used, so back() is the entry just added for this group.
            if (kept) starts.back()[i] = tables_.size();
            const size_t entries = read_code(br, alphabets[i], into);
            if (entries == 0) return false;
            if (main && used[g]) cost.code_entries += entries;
            scratch.clear();
        }
        // Checked after each group, so a stream asking for more than the measured limit stops
        // before reading on.
        if (kind == Kind::kMain && tables_.size() > code_limit) return false;
    }
    if (!keep) return true;
    // The pointers are taken only after tables_ has stopped growing, since a vector that grows may
    // move its storage.
    groups_.resize(starts.size());
    for (size_t g = 0; g < starts.size(); ++g) {
        for (size_t i = 0; i < 5; ++i) groups_[g].code[i] = tables_.data() + starts[g][i];
    }
    // Each block's group number becomes its place among the kept groups, which is how groups_ is
    // indexed.
    for (uint32_t& v : group_of_) v = place[v];
    return true;
}

void EntropyImage::copy_out(uint64_t first, uint32_t n, uint32_t* out) const {
    const uint64_t from = first & mask_;
    // A run that wraps is copied in two parts, up to the ring's end and then from its start; in a
    // whole picture n never wraps, so the second part is empty.
    const uint64_t head = std::min<uint64_t>(n, px_.size() - from);  // up to the ring's end
    std::copy_n(px_.data() + from, head, out);
    std::copy_n(px_.data(), n - head, out + head);
}

bool EntropyImage::decode_until(BitReader& br, uint64_t target) {
    target = std::min(target, total_);
    const uint64_t window = px_.size();  // a ring's size is its mask plus one; a whole picture's, its pixels
    uint32_t* const px = px_.data();
    const uint64_t mask = mask_;
    // Position and column are worked in locals and written back at the end, even when decoding
    // fails.
    uint64_t pos = pos_;
    uint32_t col = col_, row = row_;
    const Group* group = group_at(col, row);
    bool ok = true;
    while (pos < target) {
        // The group can change only at a column where a block starts; after a copy it is looked up
        // afresh.
        if ((col & group_mask_) == 0) group = group_at(col, row);
        const int s = read_symbol(br, group->code[0]);
        if (s < 256) {
            // A fill leaves 32 bits or more: enough for two codes.
            const uint32_t r = uint32_t(read_filled_symbol(br, group->code[1]));
            const uint32_t b = uint32_t(read_symbol(br, group->code[2]));
            const uint32_t a = uint32_t(read_filled_symbol(br, group->code[3]));
            const uint32_t v = a << 24 | r << 16 | uint32_t(s) << 8 | b;
            px[pos & mask] = v;
            if (cache_bits_) cache_[cache_key(v, cache_bits_)] = v;
            ++pos;
            if (++col == width_) col = 0, ++row;
        } else if (s < 256 + 24) {
            const uint64_t length = prefix_value(br, s - 256);
            const int dist_symbol = read_symbol(br, group->code[4]);
            const uint64_t dist = copy_distance(width_, prefix_value(br, dist_symbol));
            // Refused are copies that start before the first pixel, reach back further than the
            // ring holds, or run past the picture's end.
            if (dist > pos || dist >= window || length > total_ - pos) {
                ok = false;
                break;
            }
            const uint64_t from = (pos - dist) & mask, to = pos & mask;
            if (from + dist == to && to + length <= window) {
                // The source just before the copy in the ring: pieces of at most `dist` pixels, each
                // made before the next reads it, repeat what a copy longer than its distance repeats.
                uint32_t* dst = px + to;
                if (dist == 1) {
                    // A distance of one repeats the previous pixel over the whole length.
                    std::fill_n(dst, length, dst[-1]);
                } else {
                    for (uint64_t done = 0; done < length;) {
                        const uint64_t piece = std::min(length - done, dist);
                        std::memcpy(dst + done, dst + done - dist, piece * sizeof(uint32_t));
                        done += piece;
                    }
                }
            } else {
                // Pixel by pixel through the mask when source or destination wraps; each pixel is
                // written before a later step of an overlapping copy reads it.
                for (uint64_t i = 0; i < length; ++i) px[(pos + i) & mask] = px[(pos + i - dist) & mask];
            }
            if (cache_bits_) {
                for (uint64_t i = 0; i < length; ++i) {
                    const uint32_t v = px[(pos + i) & mask];
                    cache_[cache_key(v, cache_bits_)] = v;
                }
            }
            pos += length;
            // Width 100, column 90, length 25: column 115 is not below the width, so it becomes 15
            // and the row moves on by one.
            col += uint32_t(length % width_);
            row += uint32_t(length / width_);
            if (col >= width_) col -= width_, ++row;
            // Not looked up at the picture's end, where the row may lie past the group picture.
            if (pos < total_) group = group_at(col, row);
        } else {
            const size_t key = size_t(s - 256 - 24);
            // Also refuses any cache symbol when no cache was declared, as cache_ is then empty.
            if (key >= cache_.size()) {
                ok = false;
                break;
            }
            const uint32_t v = cache_[key];
            px[pos & mask] = v;
            // Every pixel made goes into the cache, this one too: a slot never written holds zero,
            // and the zero looked up there then takes the place of zero's own slot.
            cache_[cache_key(v, cache_bits_)] = v;
            ++pos;
            if (++col == width_) col = 0, ++row;
        }
    }
    pos_ = pos, col_ = col, row_ = row;
    // Past the file's end the bits read as zeros, which decode to something: what was decoded
    // from them is refused here, at the end of the run asked for.
    return ok && !br.ran_out();
}

}  // namespace tamsorel
