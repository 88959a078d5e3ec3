#include "thumbnail/lossless_webp.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace tamsorel {
namespace {

AppError broken() { return thumbnail_failure("WebP: ビットストリームが壊れています"); }
AppError cut_short() { return thumbnail_failure("WebP: データが足りません"); }

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Where the lossless stream lies in the file: the "VP8L" chunk of a RIFF file, or the whole
// file when it is a bare stream.
bool find_stream(const FileBytes& file, size_t& at, size_t& size) {
    const uint8_t* d = file.data();
    const size_t n = file.size();
    if (n >= 12 && std::memcmp(d, "RIFF", 4) == 0 && std::memcmp(d + 8, "WEBP", 4) == 0) {
        for (size_t p = 12; p + 8 <= n;) {
            const size_t len = le32(d + p + 4);
            if (std::memcmp(d + p, "VP8L", 4) == 0) {
                at = p + 8;
                size = std::min(len, n - at);
                return true;
            }
            if (len > n - p - 8) return false;
            p += 8 + len + (len & 1);
        }
        return false;
    }
    at = 0;
    size = n;
    return n > 0;
}

// Bits taken from the least significant end of each byte; past the end they read as zeros and
// the reader remembers that it ran out.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t read(int n) {
        if (n == 0) return 0;
        if (count_ < n) refill();
        if (count_ < n) {
            ran_out_ = true;
            const uint32_t v = uint32_t(bits_);
            bits_ = 0;
            count_ = 0;
            return v & ((1u << n) - 1);
        }
        const uint32_t v = uint32_t(bits_ & ((uint64_t(1) << n) - 1));
        bits_ >>= n;
        count_ -= n;
        return v;
    }
    bool ran_out() const { return ran_out_; }

private:
    void refill() {
        while (count_ <= 56 && pos_ < size_) {
            bits_ |= uint64_t(data_[pos_++]) << count_;
            count_ += 8;
        }
    }
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    uint64_t bits_ = 0;
    int count_ = 0;
    bool ran_out_ = false;
};

// A canonical prefix code: how many codes each length has, and the symbols in code order. A
// code of one symbol takes no bits.
struct PrefixCode {
    std::array<uint16_t, 16> count{};
    std::vector<uint16_t> symbols;
    int single = -1;
};

// False when the lengths make no code, or one that is not complete.
bool build_code(const std::vector<uint8_t>& lengths, PrefixCode& code) {
    code = PrefixCode{};
    size_t used = 0, last = 0;
    for (size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s] == 0) continue;
        ++code.count[lengths[s]];
        ++used;
        last = s;
    }
    if (used == 0) return false;
    if (used == 1) {
        code.single = int(last);
        return true;
    }
    int left = 1;
    for (int len = 1; len < 16; ++len) {
        left = 2 * left - code.count[size_t(len)];
        if (left < 0) return false;
    }
    if (left != 0) return false;
    std::array<size_t, 17> next{};
    for (int len = 1; len < 16; ++len) next[size_t(len) + 1] = next[size_t(len)] + code.count[size_t(len)];
    code.symbols.resize(used);
    for (size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s]) code.symbols[next[lengths[s]]++] = uint16_t(s);
    }
    return true;
}

// The first bit read is the code's most significant.
int decode(BitReader& br, const PrefixCode& c) {
    if (c.single >= 0) return c.single;
    int code = 0, first = 0, index = 0;
    for (int len = 1; len < 16; ++len) {
        code |= int(br.read(1));
        const int count = c.count[size_t(len)];
        if (code - first < count) return c.symbols[size_t(index + code - first)];
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return 0;  // not reached for a complete code
}

constexpr int kCodeLengthOrder[19] = {17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

bool read_code(BitReader& br, size_t alphabet, PrefixCode& code) {
    std::vector<uint8_t> lengths(alphabet, 0);
    if (br.read(1)) {
        // One or two symbols, each a code of one bit (or none for a single symbol).
        const uint32_t n = br.read(1) + 1;
        const uint32_t first = br.read(br.read(1) ? 8 : 1);
        if (first < alphabet) lengths[first] = 1;
        if (n == 2) {
            const uint32_t second = br.read(8);
            if (second < alphabet) lengths[second] = 1;
        }
    } else {
        std::vector<uint8_t> length_lengths(19, 0);
        const uint32_t n = br.read(4) + 4;
        for (uint32_t i = 0; i < n; ++i) length_lengths[size_t(kCodeLengthOrder[i])] = uint8_t(br.read(3));
        PrefixCode length_code;
        if (!build_code(length_lengths, length_code)) return false;
        size_t max_symbol = alphabet;
        if (br.read(1)) {
            const int bits = 2 + 2 * int(br.read(3));
            max_symbol = 2 + br.read(bits);
            if (max_symbol > alphabet) return false;
        }
        uint8_t previous = 8;
        for (size_t s = 0; s < alphabet;) {
            if (max_symbol-- == 0) break;
            const int len = decode(br, length_code);
            if (len < 16) {
                lengths[s++] = uint8_t(len);
                if (len) previous = uint8_t(len);
                continue;
            }
            static constexpr int kExtra[3] = {2, 3, 7}, kOffset[3] = {3, 3, 11};
            const size_t repeat = br.read(kExtra[len - 16]) + size_t(kOffset[len - 16]);
            if (s + repeat > alphabet) return false;
            std::fill_n(lengths.begin() + ptrdiff_t(s), repeat, len == 16 ? previous : uint8_t(0));
            s += repeat;
        }
    }
    return !br.ran_out() && build_code(lengths, code);
}

// A length or distance from its prefix symbol and extra bits.
uint32_t prefix_value(BitReader& br, int symbol) {
    if (symbol < 4) return uint32_t(symbol) + 1;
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
    if (code > 120) return code - 120;
    const int v = kCodeToPlane[code - 1];
    const int64_t dist = int64_t(v >> 4) * width + (8 - (v & 0xf));
    return dist >= 1 ? uint64_t(dist) : 1;
}

uint32_t subsampled(uint32_t size, int bits) { return (size + (1u << bits) - 1) >> bits; }

// The farthest a copy can reach back (the largest distance code), and the longest copy.
constexpr uint64_t kMaxDistance = (uint64_t(1) << 20), kMaxCopy = 4096;

// The pixels of one entropy-coded image, decoded as far as asked into a ring that keeps every
// pixel a later copy can reach. The main picture may use groups of codes chosen by a picture of
// its own; the pictures inside it (transform data, that choice) use one group and are kept whole.
class EntropyImage {
public:
    bool read(BitReader& br, uint32_t width, uint32_t height, bool main);
    bool decode_until(BitReader& br, uint64_t pos);
    uint32_t at(uint64_t pos) const { return px_[pos & mask_]; }
    uint64_t decoded() const { return pos_; }
    std::vector<uint32_t> whole() const { return std::vector<uint32_t>(px_.begin(), px_.begin() + ptrdiff_t(total_)); }

private:
    void put(uint32_t v) {
        px_[pos_ & mask_] = v;
        if (cache_bits_) cache_[(0x1e35a7bdu * v) >> (32 - cache_bits_)] = v;
        ++pos_;
        if (++col_ == width_) col_ = 0, ++row_;
    }

    uint32_t width_ = 0;
    uint64_t total_ = 0;
    std::vector<uint32_t> px_;
    uint64_t mask_ = 0;
    uint64_t pos_ = 0;
    uint32_t col_ = 0, row_ = 0;
    int cache_bits_ = 0;
    std::vector<uint32_t> cache_;
    std::vector<std::array<PrefixCode, 5>> groups_;
    std::vector<uint16_t> group_of_;  // the group of each block of the main picture
    int group_bits_ = 0;
    uint32_t group_width_ = 0;
};

bool read_sub_image(BitReader& br, uint32_t width, uint32_t height, std::vector<uint32_t>& out) {
    EntropyImage image;
    if (!image.read(br, width, height, false) || !image.decode_until(br, uint64_t(width) * height)) return false;
    out = image.whole();
    return true;
}

bool EntropyImage::read(BitReader& br, uint32_t width, uint32_t height, bool main) {
    width_ = width;
    total_ = uint64_t(width) * height;
    const uint64_t keep = main ? std::min(total_, kMaxDistance + 8 * uint64_t(width) + kMaxCopy) : total_;
    const uint64_t slots = std::bit_ceil(std::max<uint64_t>(keep, 1));
    px_.assign(slots, 0);
    mask_ = slots - 1;
    if (br.read(1)) {
        cache_bits_ = int(br.read(4));
        if (cache_bits_ < 1 || cache_bits_ > 11) return false;
        cache_.assign(size_t(1) << cache_bits_, 0);
    }
    size_t groups = 1;
    if (main && br.read(1)) {
        group_bits_ = 2 + int(br.read(3));
        group_width_ = subsampled(width, group_bits_);
        std::vector<uint32_t> choice;
        if (!read_sub_image(br, group_width_, subsampled(height, group_bits_), choice)) return false;
        group_of_.resize(choice.size());
        for (size_t i = 0; i < choice.size(); ++i) {
            group_of_[i] = uint16_t(choice[i] >> 8);
            groups = std::max<size_t>(groups, size_t(group_of_[i]) + 1);
        }
    }
    const size_t green = 256 + 24 + (cache_bits_ ? size_t(1) << cache_bits_ : 0);
    const size_t alphabets[5] = {green, 256, 256, 256, 40};
    groups_.resize(groups);
    for (auto& group : groups_) {
        for (int i = 0; i < 5; ++i) {
            if (!read_code(br, alphabets[i], group[size_t(i)])) return false;
        }
    }
    return !br.ran_out();
}

bool EntropyImage::decode_until(BitReader& br, uint64_t target) {
    target = std::min(target, total_);
    const uint64_t window = mask_ + 1;
    while (pos_ < target) {
        const size_t g = group_of_.empty() ? 0 : group_of_[size_t(row_ >> group_bits_) * group_width_ + (col_ >> group_bits_)];
        const auto& codes = groups_[g];
        const int s = decode(br, codes[0]);
        if (s < 256) {
            const uint32_t r = uint32_t(decode(br, codes[1]));
            const uint32_t b = uint32_t(decode(br, codes[2]));
            const uint32_t a = uint32_t(decode(br, codes[3]));
            put(a << 24 | r << 16 | uint32_t(s) << 8 | b);
        } else if (s < 256 + 24) {
            const uint64_t length = prefix_value(br, s - 256);
            const uint64_t dist = copy_distance(width_, prefix_value(br, decode(br, codes[4])));
            if (dist > pos_ || dist >= window || length > total_ - pos_) return false;
            for (uint64_t i = 0; i < length; ++i) put(px_[(pos_ - dist) & mask_]);
        } else {
            const size_t key = size_t(s - 256 - 24);
            if (key >= cache_.size()) return false;
            put(cache_[key]);
        }
        if (br.ran_out()) return false;
    }
    return true;
}

uint32_t add_pixels(uint32_t a, uint32_t b) {
    return (((a & 0xff00ff00u) + (b & 0xff00ff00u)) & 0xff00ff00u) | (((a & 0x00ff00ffu) + (b & 0x00ff00ffu)) & 0x00ff00ffu);
}
uint32_t average2(uint32_t a, uint32_t b) { return (((a ^ b) & 0xfefefefeu) >> 1) + (a & b); }
int channel(uint32_t v, int shift) { return int(v >> shift & 0xff); }

uint32_t select(uint32_t top, uint32_t left, uint32_t top_left) {
    int diff = 0;  // how much farther left is from top-left than top is
    for (int shift = 0; shift < 32; shift += 8) {
        diff += std::abs(channel(left, shift) - channel(top_left, shift)) - std::abs(channel(top, shift) - channel(top_left, shift));
    }
    return diff <= 0 ? top : left;
}

uint32_t clamped(int r[4]) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(std::clamp(r[i], 0, 255)) << (8 * i);
    return v;
}
uint32_t add_subtract_full(uint32_t a, uint32_t b, uint32_t c) {
    int r[4];
    for (int i = 0; i < 4; ++i) r[i] = channel(a, 8 * i) + channel(b, 8 * i) - channel(c, 8 * i);
    return clamped(r);
}
uint32_t add_subtract_half(uint32_t a, uint32_t b) {
    int r[4];
    for (int i = 0; i < 4; ++i) r[i] = channel(a, 8 * i) + (channel(a, 8 * i) - channel(b, 8 * i)) / 2;
    return clamped(r);
}

uint32_t predict(uint32_t mode, uint32_t left, uint32_t top, uint32_t top_left, uint32_t top_right) {
    switch (mode) {
    case 1: return left;
    case 2: return top;
    case 3: return top_right;
    case 4: return top_left;
    case 5: return average2(average2(left, top_right), top);
    case 6: return average2(left, top_left);
    case 7: return average2(left, top);
    case 8: return average2(top_left, top);
    case 9: return average2(top, top_right);
    case 10: return average2(average2(left, top_left), average2(top, top_right));
    case 11: return select(top, left, top_left);
    case 12: return add_subtract_full(left, top, top_left);
    case 13: return add_subtract_half(average2(left, top), top_left);
    default: return 0xff000000u;
    }
}

int delta(uint32_t multiplier, uint32_t colour) { return (int(int8_t(multiplier)) * int(int8_t(colour))) >> 5; }

enum TransformType { kPredictor = 0, kCrossColour = 1, kSubtractGreen = 2, kColourIndexing = 3 };

struct Transform {
    int type = 0;
    int bits = 0;
    uint32_t width = 0;          // of the rows it makes
    std::vector<uint32_t> data;  // the modes, multipliers or palette
    std::vector<uint32_t> above;  // the predictor's last row made

    // Turns one row (of `width` pixels once made) back, in place.
    void undo(uint32_t y, uint32_t* row) {
        switch (type) {
        case kPredictor: {
            const uint32_t tiles = subsampled(width, bits);
            for (uint32_t x = 0; x < width; ++x) {
                uint32_t p;
                if (y == 0) {
                    p = x == 0 ? 0xff000000u : row[x - 1];
                } else if (x == 0) {
                    p = above[0];
                } else {
                    const uint32_t mode = data[size_t(y >> bits) * tiles + (x >> bits)] >> 8 & 0xf;
                    // The top-right of the last pixel is the first of this row.
                    const uint32_t top_right = x + 1 < width ? above[x + 1] : row[0];
                    p = predict(mode, row[x - 1], above[x], above[x - 1], top_right);
                }
                row[x] = add_pixels(row[x], p);
            }
            above.assign(row, row + width);
            break;
        }
        case kCrossColour: {
            const uint32_t tiles = subsampled(width, bits);
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t m = data[size_t(y >> bits) * tiles + (x >> bits)];
                const uint32_t argb = row[x];
                const uint32_t green = argb >> 8 & 0xff;
                const uint32_t red = uint32_t(int(argb >> 16 & 0xff) + delta(m, green)) & 0xff;
                const uint32_t blue = uint32_t(int(argb & 0xff) + delta(m >> 8, green) + delta(m >> 16, red)) & 0xff;
                row[x] = (argb & 0xff00ff00u) | red << 16 | blue;
            }
            break;
        }
        case kSubtractGreen:
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t green = row[x] >> 8 & 0xff;
                row[x] = (row[x] & 0xff00ff00u) | (((row[x] & 0x00ff00ffu) + (green << 16 | green)) & 0x00ff00ffu);
            }
            break;
        case kColourIndexing: {
            // Several indices may share a pixel; made from the end, so no packed pixel is
            // overwritten before it is read.
            const int per_pixel = 8 >> bits;
            const uint32_t mask = (1u << per_pixel) - 1;
            for (uint32_t x = width; x-- > 0;) {
                const uint32_t packed = row[x >> bits] >> 8 & 0xff;
                const uint32_t index = bits == 0 ? packed : packed >> ((x & ((1u << bits) - 1)) * uint32_t(per_pixel)) & mask;
                row[x] = data[index];
            }
            break;
        }
        }
    }
};

class LosslessRows final : public RowSource {
public:
    LosslessRows(FileBytes file, size_t at, size_t size, uint32_t width, uint32_t height, bool alpha)
        : file_(std::move(file)), br_(file_.data() + at, size) {
        shape_.width = width;
        shape_.height = height;
        shape_.channels = alpha ? 4 : 3;
    }

    // The file, the ring of pixels copies reach back into, the rows being turned back, and at
    // most the transforms' pictures and the choice of codes, at a quarter of the picture's
    // blocks of four pixels each when their blocks are smallest.
    uint64_t working_bytes() const override {
        const uint64_t w = shape_.width, h = shape_.height;
        const uint64_t ring = 4 * std::bit_ceil(std::min(w * h, kMaxDistance + 8 * w + kMaxCopy));
        const uint64_t pictures = 3 * 4 * uint64_t(subsampled(uint32_t(w), 2)) * subsampled(uint32_t(h), 2);
        return file_.size() + ring + pictures + 3 * 4 * w + 4 * kMiB;
    }

    Status start() override {
        // The header: signature, size, alpha and version; the size was read already.
        for (const int bits : {8, 14, 14, 1}) br_.read(bits);
        if (br_.read(3) != 0) return broken();
        uint32_t xsize = shape_.width;
        int seen = 0;
        while (br_.read(1)) {
            Transform t;
            t.type = int(br_.read(2));
            if (seen & (1 << t.type)) return broken();
            seen |= 1 << t.type;
            t.width = xsize;
            if (t.type == kPredictor || t.type == kCrossColour) {
                t.bits = 2 + int(br_.read(3));
                if (!read_sub_image(br_, subsampled(xsize, t.bits), subsampled(shape_.height, t.bits), t.data)) return failure();
            } else if (t.type == kColourIndexing) {
                const uint32_t colours = br_.read(8) + 1;
                t.bits = colours > 16 ? 0 : colours > 4 ? 1 : colours > 2 ? 2 : 3;
                std::vector<uint32_t> palette;
                if (!read_sub_image(br_, colours, 1, palette)) return failure();
                t.data.assign(size_t(1) << (8 >> t.bits), 0);
                for (size_t i = 0; i < palette.size(); ++i) t.data[i] = i ? add_pixels(palette[i], t.data[i - 1]) : palette[i];
                xsize = subsampled(xsize, t.bits);
            }
            transforms_.push_back(std::move(t));
        }
        coded_width_ = xsize;
        if (!image_.read(br_, xsize, shape_.height, true)) return failure();
        row_.assign(shape_.width, 0);
        return ok_status();
    }

    bool next_row(uint8_t* dst) override {
        if (next_ >= shape_.height) return false;
        const uint64_t first = uint64_t(next_) * coded_width_;
        if (!image_.decode_until(br_, first + coded_width_)) return false;
        for (uint32_t x = 0; x < coded_width_; ++x) row_[x] = image_.at(first + x);
        for (size_t i = transforms_.size(); i-- > 0;) transforms_[i].undo(next_, row_.data());
        const int channels = shape_.channels;
        for (uint32_t x = 0; x < shape_.width; ++x) {
            const uint32_t v = row_[x];
            uint8_t* px = dst + size_t(x) * channels;
            px[0] = uint8_t(v >> 16), px[1] = uint8_t(v >> 8), px[2] = uint8_t(v);
            if (channels == 4) px[3] = uint8_t(v >> 24);
        }
        ++next_;
        return true;
    }

    AppError failure() const override { return br_.ran_out() ? cut_short() : broken(); }

private:
    FileBytes file_;
    BitReader br_;
    std::vector<Transform> transforms_;
    uint32_t coded_width_ = 0;
    EntropyImage image_;
    std::vector<uint32_t> row_;
    uint32_t next_ = 0;
};

}  // namespace

Result<RowSourcePtr> open_lossless_webp_rows(FileBytes file) {
    size_t at = 0, size = 0;
    if (!find_stream(file, at, size) || size < 5 || file.data()[at] != 0x2f) return broken();
    const uint8_t* h = file.data() + at + 1;
    const uint32_t bits = le32(h);
    const uint32_t width = (bits & 0x3fff) + 1, height = (bits >> 14 & 0x3fff) + 1;
    const bool alpha = (bits >> 28 & 1) != 0;
    return RowSourcePtr(std::make_unique<LosslessRows>(std::move(file), at, size, width, height, alpha));
}

}  // namespace tamsorel
