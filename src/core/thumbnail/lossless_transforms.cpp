#include "thumbnail/lossless_transforms.h"

#include <algorithm>
#include <cstdlib>

namespace tamsorel {
namespace {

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

}  // namespace

void Transform::undo(uint32_t y, uint32_t* row) {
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

}  // namespace tamsorel
