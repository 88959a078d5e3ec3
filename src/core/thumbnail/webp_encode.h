#pragma once
// Lossy WebP encoding of a thumbnail, in memory.

#include "thumbnail/rgba_image.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tamsorel {

// The bytes libwebp's memory writer produced; released with WebPFree.
class WebPBytes {
public:
    WebPBytes() = default;
    WebPBytes(uint8_t* data, size_t size) : data_(data), size_(size) {}
    const uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }

private:
    struct Free {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, Free> data_;
    size_t size_ = 0;
};

// Default preset at quality 75, then lossy, quality 80 and alpha compression on; the picture
// imported as RGBA with a stride of width × 4. A picture with transparent pixels keeps an
// alpha plane; an opaque one is plain VP8.
Result<WebPBytes> encode_webp(const RgbaImage& img);

}  // namespace tamsorel
