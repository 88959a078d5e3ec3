#pragma once
// Fitting a picture into the thumbnail box and resizing it by box sampling, in the decoded
// pixel format.

#include "thumbnail/decoded_image.h"

#include <cstdint>
#include <functional>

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

// Writes the next source row (width × channels samples) into `dst`; false when the row cannot
// be read.
using RowReader = std::function<bool(uint8_t* dst)>;

// A picture read row by row: its size and pixel format, and the order its rows come in.
struct StreamedShape {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t channels = 0;
    SampleType type = SampleType::U8;
    bool bottom_up = false;  // the bottom row first, as most BMP files store them
    bool opaque = false;     // every alpha value is the largest: no row needs weighting by it
};

// The same resize with the source read row by row, keeping only the few rows the spans still
// need: the result is identical to resize_box on the whole picture (turned the right way up).
// A reader that fails ends the resize with an error.
Result<DecodedImage> resize_box_streamed(const StreamedShape& shape, uint32_t new_width, uint32_t new_height,
                                         RowReader read_row);

// The memory resize_box_streamed uses for that shape and size, its result included.
uint64_t resize_box_streamed_bytes(const StreamedShape& shape, uint32_t new_width, uint32_t new_height);

}  // namespace tamsorel
