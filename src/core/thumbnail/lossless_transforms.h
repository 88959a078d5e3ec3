#pragma once
// The four transforms of a lossless WebP picture, undone one row at a time: the predictor, the
// cross-colour transform, the green added back to red and blue, and the palette (several indices
// packed into one pixel for small palettes).

#include <cstdint>
#include <vector>

namespace tamsorel {

enum TransformType { kPredictor = 0, kCrossColour = 1, kSubtractGreen = 2, kColourIndexing = 3 };

inline uint32_t subsampled(uint32_t size, int bits) { return (size + (1u << bits) - 1) >> bits; }

inline uint32_t add_pixels(uint32_t a, uint32_t b) {
    return (((a & 0xff00ff00u) + (b & 0xff00ff00u)) & 0xff00ff00u) | (((a & 0x00ff00ffu) + (b & 0x00ff00ffu)) & 0x00ff00ffu);
}

struct Transform {
    int type = 0;
    int bits = 0;
    uint32_t width = 0;           // of the rows it makes
    std::vector<uint32_t> data;   // the modes, multipliers or palette
    std::vector<uint32_t> above;  // the predictor's last row made

    // Turns one row (of `width` pixels once made) back, in place.
    void undo(uint32_t y, uint32_t* row);
};

}  // namespace tamsorel
