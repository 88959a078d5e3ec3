/*
 * Converts interleaved pixel buffers between straight and premultiplied alpha for 8-bit and 16-bit
 * integer and 32-bit float samples, alpha being the last channel of each pixel. Only grey-alpha
 * (2) and four-channel layouts are handled; other channel counts are left untouched.
 * Premultiplying first scans for a translucent pixel and reports whether it changed anything, so a
 * fully opaque image is left as it is; unpremultiplying always walks the whole buffer.
 */
#include "thumbnail/alpha_weighting.h"

#include <algorithm>
#include <limits>
#include <type_traits>

namespace tamsorel {
namespace {

// Full-scale alpha: 1.0 for float samples, the type's maximum for integers (255 for uint8_t, 65535
// for uint16_t).
template <class T>
constexpr double kMax = std::is_floating_point_v<T> ? 1.0 : double(std::numeric_limits<T>::max());

// Whether any alpha value is below opaque (compared in the samples' own type).
template <class T>
bool any_translucent(const T* px, size_t pixels, uint8_t channels) {
    const T opaque = T(kMax<T>);
    for (size_t i = 0; i < pixels; ++i) {
        if (px[i * channels + channels - 1] < opaque) return true;
    }
    return false;
}

template <class T>
bool premultiply(T* px, size_t pixels, uint8_t channels) {
    if (!any_translucent(px, pixels, channels)) return false;
    for (size_t i = 0; i < pixels; ++i, px += channels) {
        const double a = double(px[channels - 1]);
        // Opaque pixels are skipped: multiplying by full alpha would leave them as they are.
        if (a >= kMax<T>) continue;
        for (uint8_t c = 0; c + 1 < channels; ++c) {
            // For U8, value 200 at alpha 128 gives 200*128/255 ≈ 100.39, and +0.5 then truncation
            // stores 100; float results are not rounded.
            const double v = double(px[c]) * a / kMax<T>;
            const T out = std::is_floating_point_v<T> ? T(v) : T(v + 0.5);
            // Written only when it changes, so untouched (zero) pages of a canvas stay untouched.
            if (out != px[c]) px[c] = out;
        }
    }
    return true;
}

template <class T>
void unpremultiply(T* px, size_t pixels, uint8_t channels) {
    for (size_t i = 0; i < pixels; ++i, px += channels) {
        const double a = double(px[channels - 1]);
        if (a >= kMax<T>) continue;
        for (uint8_t c = 0; c + 1 < channels; ++c) {
            // A zero alpha leaves no colour to recover, so the colour channels become 0 instead of
            // dividing by zero; the !(a > 0) form also catches a NaN float alpha.
            if (!(a > 0)) {
                px[c] = T(0);
                continue;
            }
            const double v = double(px[c]) * kMax<T> / a;
            // For U8, value 100 at alpha 128 gives 100*255/128 ≈ 199.2, stored as 199; integer
            // results are clamped to full scale, since a colour above its alpha would exceed it.
            px[c] = std::is_floating_point_v<T> ? T(v) : T(std::min(kMax<T>, v + 0.5));
        }
    }
}

}  // namespace

bool premultiply_alpha(uint8_t* d, size_t n, uint8_t channels, SampleType type) {
    // Any other channel count returns false without touching the data, the same answer as for an
    // opaque image.
    if (channels != 2 && channels != 4) return false;
    switch (type) {
    case SampleType::U8: return premultiply(d, n, channels);
    case SampleType::U16: return premultiply(reinterpret_cast<uint16_t*>(d), n, channels);
    case SampleType::F32: return premultiply(reinterpret_cast<float*>(d), n, channels);
    }
    return false;
}

void unpremultiply_alpha(uint8_t* d, size_t n, uint8_t channels, SampleType type) {
    if (channels != 2 && channels != 4) return;
    switch (type) {
    case SampleType::U8: unpremultiply(d, n, channels); break;
    case SampleType::U16: unpremultiply(reinterpret_cast<uint16_t*>(d), n, channels); break;
    case SampleType::F32: unpremultiply(reinterpret_cast<float*>(d), n, channels); break;
    }
}

bool premultiply_alpha(DecodedImage& img) {
    // The pixel count is width times height, widened to size_t before multiplying.
    return premultiply_alpha(img.data.data(), size_t(img.width) * img.height, img.channels, img.type);
}

void unpremultiply_alpha(DecodedImage& img) {
    unpremultiply_alpha(img.data.data(), size_t(img.width) * img.height, img.channels, img.type);
}

}  // namespace tamsorel
