#pragma once
// Fitting a picture into the thumbnail box and resizing it by box sampling, in the decoded
// pixel format.

#include "thumbnail/decoded_image.h"

#include <cstdint>

namespace tamsorel {

inline constexpr uint32_t kThumbnailBox = 512;

struct ThumbSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const ThumbSize&) const = default;
};

// The size that fits w × h into box × box keeping the aspect ratio: ratio = min(box / w,
// box / h) in double precision, each side w × ratio rounded half away from zero and at least 1.
// Small pictures are enlarged until one side reaches the box.
ThumbSize fit_thumbnail_size(uint32_t width, uint32_t height, uint32_t box = kThumbnailBox);

// Resizes by box sampling. Each output pixel covers the source columns from ceil(x·rx) up to
// ceil(x·rx + rx) (rx = w / new width in 32-bit floats, clamped to the picture) and likewise
// for rows. A covered block is averaged: integer samples as (sum + n/2) / n, float samples as
// the plain mean. A span that covers nothing (only when enlarging) blends the two neighbours of
// its end by the mean fraction of its edges; blends are computed in 32-bit floats and
// truncated toward zero for integer samples.
Result<DecodedImage> resize_box(const DecodedImage& src, uint32_t new_width, uint32_t new_height);

}  // namespace tamsorel
