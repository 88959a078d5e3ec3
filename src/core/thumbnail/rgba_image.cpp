/*
 * Converts decoded pictures of any sample type and channel count into 8-bit RGBA, and turns RGBA
 * pictures by an EXIF orientation. to_rgba8 copies four-channel 8-bit data unchanged and sends
 * every other case through convert, which maps each sample with an overload of to8.
 * apply_orientation builds a new buffer by copying, for each output pixel, its source pixel.
 */
#include "thumbnail/rgba_image.h"

#include <cstring>
#include <utility>

namespace tamsorel {
namespace {

inline uint8_t to8(uint8_t v) { return v; }
// Rounds v / 257: 65535 gives 65663 / 257 = 255, and 32896 gives 33024 / 257 = 128.
inline uint8_t to8(uint16_t v) { return uint8_t((uint32_t(v) + 128) / 257); }
inline uint8_t to8(float v) {
    // Also sends NaN to 0, since every comparison with NaN is false.
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return uint8_t(v * 255.0f + 0.5f);
}

template <class T>
void convert(const DecodedImage& img, uint8_t* out) {
    const size_t n = size_t(img.width) * img.height;
    const T* in = reinterpret_cast<const T*>(img.data.data());
    const int ch = img.channels;
    for (size_t i = 0; i < n; ++i, in += ch, out += 4) {
        // A channel count other than 1, 2 or 3 is read as four samples per pixel.
        switch (ch) {
        case 1: out[0] = out[1] = out[2] = to8(in[0]); out[3] = 255; break;
        case 2: out[0] = out[1] = out[2] = to8(in[0]); out[3] = to8(in[1]); break;
        case 3: out[0] = to8(in[0]); out[1] = to8(in[1]); out[2] = to8(in[2]); out[3] = 255; break;
        default: out[0] = to8(in[0]); out[1] = to8(in[1]); out[2] = to8(in[2]); out[3] = to8(in[3]); break;
        }
    }
}

}  // namespace

RgbaImage to_rgba8(const DecodedImage& img) {
    RgbaImage out;
    out.width = img.width;
    out.height = img.height;
    out.rgba.resize(size_t(img.width) * img.height * 4);
    switch (img.type) {
    case SampleType::U8:
        // Four 8-bit channels already have the output layout, so one block copy is enough.
        if (img.channels == 4) {
            std::memcpy(out.rgba.data(), img.data.data(), out.rgba.size());
        } else {
            convert<uint8_t>(img, out.rgba.data());
        }
        break;
    case SampleType::U16: convert<uint16_t>(img, out.rgba.data()); break;
    case SampleType::F32: convert<float>(img, out.rgba.data()); break;
    }
    return out;
}

RgbaImage apply_orientation(RgbaImage img, uint32_t orientation) {
    if (orientation < 2 || orientation > 8) return img;
    const uint32_t w = img.width, h = img.height;
    // Orientations 5 to 8 swap the sides: a 4 × 2 picture becomes 2 × 4.
    const bool swaps = orientation >= 5;
    RgbaImage out;
    out.width = swaps ? h : w;
    out.height = swaps ? w : h;
    out.rgba.resize(img.rgba.size());
    const auto* in = reinterpret_cast<const uint8_t*>(img.rgba.data());
    for (uint32_t y = 0; y < out.height; ++y) {
        for (uint32_t x = 0; x < out.width; ++x) {
            // The source pixel of output pixel (x, y).
            uint32_t sx = 0, sy = 0;
            switch (orientation) {
            case 2: sx = w - 1 - x; sy = y; break;
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;
            case 4: sx = x; sy = h - 1 - y; break;
            case 5: sx = y; sy = x; break;
            // For a 4 × 2 source, output (0, 0) takes source (0, 1), so the bottom-left pixel
            // becomes the top-left one.
            case 6: sx = y; sy = h - 1 - x; break;
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;
            default: sx = w - 1 - y; sy = x; break;  // 8
            }
            std::memcpy(&out.rgba[(size_t(y) * out.width + x) * 4], in + (size_t(sy) * w + sx) * 4, 4);
        }
    }
    return out;
}

}  // namespace tamsorel
