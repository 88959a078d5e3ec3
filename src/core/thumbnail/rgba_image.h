#pragma once
// The 8-bit RGBA picture that the WebP encoder takes, and the steps that make it from a
// resized picture: the EXIF orientation turn and the conversion of every decoded format.

#include "thumbnail/decoded_image.h"

#include <cstdint>
#include <vector>

namespace tamsorel {

// width × height pixels of red, green, blue, alpha (255 opaque), rows top to bottom, each row
// exactly width × 4 bytes.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

// Grey goes into red, green and blue; a missing alpha becomes 255; 16-bit samples are scaled
// to 8 bits with rounding (v / 257); float samples are clamped to [0, 1] and scaled to 0..255.
RgbaImage to_rgba8(const DecodedImage& img);

// Turns the picture by an EXIF orientation: 2 mirror left to right, 3 rotate 180°, 4 mirror
// top to bottom, 5 rotate 90° clockwise then mirror left to right, 6 rotate 90° clockwise,
// 7 rotate 270° clockwise then mirror left to right, 8 rotate 270° clockwise. Any other value
// leaves it unchanged.
RgbaImage apply_orientation(RgbaImage img, uint32_t orientation);

}  // namespace tamsorel
