#include "thumbnail/lossless_transforms.h"

#include <algorithm>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tamsorel {
namespace {

uint32_t average2(uint32_t a, uint32_t b) { return (((a ^ b) & 0xfefefefeu) >> 1) + (a & b); }

#if defined(__SSE2__)
// One pixel's channels as 16-bit lanes.
__m128i widened(uint32_t v) { return _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(v)), _mm_setzero_si128()); }
uint32_t narrowed(__m128i lanes) { return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(lanes, lanes))); }

uint32_t select(uint32_t top, uint32_t left, uint32_t top_left) {
    // How much farther left is from top-left than top is, summed over the channels.
    const __m128i tl = _mm_cvtsi32_si128(int(top_left));
    const int from_left = _mm_cvtsi128_si32(_mm_sad_epu8(_mm_cvtsi32_si128(int(left)), tl));
    const int from_top = _mm_cvtsi128_si32(_mm_sad_epu8(_mm_cvtsi32_si128(int(top)), tl));
    return from_left - from_top <= 0 ? top : left;
}

// Each channel a + b - c, held to 0..255.
uint32_t add_subtract_full(uint32_t a, uint32_t b, uint32_t c) {
    return narrowed(_mm_sub_epi16(_mm_add_epi16(widened(a), widened(b)), widened(c)));
}

// Each channel a + (a - b) / 2, the half rounded toward zero, held to 0..255.
uint32_t add_subtract_half(uint32_t a, uint32_t b) {
    const __m128i wa = widened(a);
    const __m128i diff = _mm_sub_epi16(wa, widened(b));
    const __m128i half = _mm_srai_epi16(_mm_add_epi16(diff, _mm_srli_epi16(diff, 15)), 1);
    return narrowed(_mm_add_epi16(wa, half));
}
#else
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
#endif

// Adds to row[from, to) the prediction `p(left, top, top_left, top_right)` of each pixel; the
// row above has one pixel more, the first of this row, as the last pixel's top-right.
template <class P>
void add_predicted(uint32_t* row, const uint32_t* above, uint32_t from, uint32_t to, P p) {
    for (uint32_t x = from; x < to; ++x) row[x] = add_pixels(row[x], p(row[x - 1], above[x], above[x - 1], above[x + 1]));
}

#if defined(__SSE2__)
__m128i load4(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// The mean of each pair of channels, rounded down.
__m128i average2(__m128i a, __m128i b) {
    const __m128i odd = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1));
    return _mm_sub_epi8(_mm_avg_epu8(a, b), odd);
}

// The modes whose prediction does not use the pixel to the left, four pixels at a time; where
// the prediction is made from the row above alone. Returns where it stopped.
template <class P>
uint32_t add_predicted_from_above(uint32_t* row, const uint32_t* above, uint32_t from, uint32_t to, P p) {
    uint32_t x = from;
    for (; x + 4 <= to; x += 4) {
        const __m128i predicted = p(load4(above + x - 1), load4(above + x), load4(above + x + 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), _mm_add_epi8(load4(row + x), predicted));
    }
    return x;
}

// Returns where the four-at-a-time road stopped, for the rest to be made one at a time.
uint32_t add_predicted_fast(uint32_t mode, uint32_t* row, const uint32_t* above, uint32_t from, uint32_t to) {
    using V = __m128i;
    switch (mode) {
    case 2: return add_predicted_from_above(row, above, from, to, [](V, V t, V) { return t; });
    case 3: return add_predicted_from_above(row, above, from, to, [](V, V, V tr) { return tr; });
    case 4: return add_predicted_from_above(row, above, from, to, [](V tl, V, V) { return tl; });
    case 8: return add_predicted_from_above(row, above, from, to, [](V tl, V t, V) { return average2(tl, t); });
    case 9: return add_predicted_from_above(row, above, from, to, [](V, V t, V tr) { return average2(t, tr); });
    case 0:
    case 14:
    case 15: return add_predicted_from_above(row, above, from, to, [](V, V, V) { return _mm_set1_epi32(int(0xff000000u)); });
    default: return from;
    }
}
#else
uint32_t add_predicted_fast(uint32_t, uint32_t*, const uint32_t*, uint32_t from, uint32_t) { return from; }
#endif

void add_predicted(uint32_t mode, uint32_t* row, const uint32_t* above, uint32_t from, uint32_t to) {
    using P = uint32_t;
    from = add_predicted_fast(mode, row, above, from, to);
    switch (mode) {
    case 1: return add_predicted(row, above, from, to, [](P l, P, P, P) { return l; });
    case 2: return add_predicted(row, above, from, to, [](P, P t, P, P) { return t; });
    case 3: return add_predicted(row, above, from, to, [](P, P, P, P tr) { return tr; });
    case 4: return add_predicted(row, above, from, to, [](P, P, P tl, P) { return tl; });
    case 5: return add_predicted(row, above, from, to, [](P l, P t, P, P tr) { return average2(average2(l, tr), t); });
    case 6: return add_predicted(row, above, from, to, [](P l, P, P tl, P) { return average2(l, tl); });
    case 7: return add_predicted(row, above, from, to, [](P l, P t, P, P) { return average2(l, t); });
    case 8: return add_predicted(row, above, from, to, [](P, P t, P tl, P) { return average2(tl, t); });
    case 9: return add_predicted(row, above, from, to, [](P, P t, P, P tr) { return average2(t, tr); });
    case 10:
        return add_predicted(row, above, from, to,
                             [](P l, P t, P tl, P tr) { return average2(average2(l, tl), average2(t, tr)); });
    case 11: return add_predicted(row, above, from, to, [](P l, P t, P tl, P) { return select(t, l, tl); });
    case 12: return add_predicted(row, above, from, to, [](P l, P t, P tl, P) { return add_subtract_full(l, t, tl); });
    case 13:
        return add_predicted(row, above, from, to, [](P l, P t, P tl, P) { return add_subtract_half(average2(l, t), tl); });
    default:
        // Modes 0, 14 and 15 predict opaque black.
        for (uint32_t x = from; x < to; ++x) row[x] = add_pixels(row[x], 0xff000000u);
    }
}

int delta(uint32_t multiplier, uint32_t colour) { return (int(int8_t(multiplier)) * int(int8_t(colour))) >> 5; }

// The green added back to red and blue, over row[from, to).
void add_green(uint32_t* row, uint32_t from, uint32_t to) {
    uint32_t x = from;
#if defined(__SSE2__)
    for (; x + 4 <= to; x += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        const __m128i green = _mm_srli_epi16(in, 8);  // per pixel: green, alpha in 16 bits each
        const __m128i twice = _mm_shufflehi_epi16(_mm_shufflelo_epi16(green, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), _mm_add_epi8(in, twice));
    }
#endif
    for (; x < to; ++x) {
        const uint32_t green = row[x] >> 8 & 0xff;
        row[x] = (row[x] & 0xff00ff00u) | (((row[x] & 0x00ff00ffu) + (green << 16 | green)) & 0x00ff00ffu);
    }
}

// The cross-colour transform of multipliers `m` undone over row[from, to): red gets back its
// share of green, blue its share of green and of the red just made.
void undo_cross_colour(uint32_t m, uint32_t* row, uint32_t from, uint32_t to) {
    uint32_t x = from;
#if defined(__SSE2__)
    // Each multiplier times 8 in 16 bits, so that the high half of its product with a colour
    // times 256 is the product shifted down by five.
    auto scaled = [](uint32_t v) { return uint32_t(uint16_t(int16_t(int8_t(v)) * 8)); };
    const __m128i green_to = _mm_set1_epi32(int(scaled(m) << 16 | scaled(m >> 8)));  // red | blue
    const __m128i red_to_blue = _mm_set1_epi32(int(scaled(m >> 16) << 16));
    const __m128i alpha_green = _mm_set1_epi32(int(0xff00ff00u));
    for (; x + 4 <= to; x += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        const __m128i ag = _mm_and_si128(in, alpha_green);
        const __m128i green = _mm_shufflehi_epi16(_mm_shufflelo_epi16(ag, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
        const __m128i rb = _mm_add_epi8(in, _mm_mulhi_epi16(green, green_to));  // red and blue in the low bytes
        const __m128i rb_high = _mm_slli_epi16(rb, 8);                           // ... in the high bytes
        const __m128i from_red = _mm_srli_epi32(_mm_mulhi_epi16(rb_high, red_to_blue), 8);
        const __m128i done = _mm_srli_epi16(_mm_add_epi8(from_red, rb_high), 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), _mm_or_si128(done, ag));
    }
#endif
    for (; x < to; ++x) {
        const uint32_t argb = row[x];
        const uint32_t green = argb >> 8 & 0xff;
        const uint32_t red = uint32_t(int(argb >> 16 & 0xff) + delta(m, green)) & 0xff;
        const uint32_t blue = uint32_t(int(argb & 0xff) + delta(m >> 8, green) + delta(m >> 16, red)) & 0xff;
        row[x] = (argb & 0xff00ff00u) | red << 16 | blue;
    }
}

}  // namespace

void Transform::undo(uint32_t y, uint32_t* row) {
    switch (type) {
    case kPredictor: {
        above.resize(size_t(width) + 1);
        if (y == 0) {
            row[0] = add_pixels(row[0], 0xff000000u);
            for (uint32_t x = 1; x < width; ++x) row[x] = add_pixels(row[x], row[x - 1]);
        } else {
            row[0] = add_pixels(row[0], above[0]);
            above[width] = row[0];
            const uint32_t* modes = data.data() + size_t(y >> bits) * subsampled(width, bits);
            for (uint32_t from = 1; from < width;) {
                const uint32_t to = std::min(width, ((from >> bits) + 1) << bits);
                add_predicted(modes[from >> bits] >> 8 & 0xf, row, above.data(), from, to);
                from = to;
            }
        }
        std::copy(row, row + width, above.begin());
        break;
    }
    case kCrossColour: {
        const uint32_t* multipliers = data.data() + size_t(y >> bits) * subsampled(width, bits);
        for (uint32_t from = 0; from < width;) {
            const uint32_t to = std::min(width, ((from >> bits) + 1) << bits);
            undo_cross_colour(multipliers[from >> bits], row, from, to);
            from = to;
        }
        break;
    }
    case kSubtractGreen:
        add_green(row, 0, width);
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
