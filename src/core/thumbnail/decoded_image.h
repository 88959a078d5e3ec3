#pragma once
// A decoded picture in the pixel format its decoder produced, and the decode budget that every
// decoder checks against header values before it allocates pixels.

#include "error/result.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <memory>
#include <string>

namespace tamsorel {

enum class SampleType : uint8_t { U8, U16, F32 };

// Bytes of one channel value.
constexpr size_t sample_bytes(SampleType t) { return t == SampleType::U8 ? 1 : t == SampleType::U16 ? 2 : 4; }

// A byte buffer, uninitialised: decoders overwrite every byte they hand out. There is no zeroed
// form on purpose: memory the allocator hands out untouched is only free until it is read, and
// on a kernel without a shared zero page reading it commits it, so what is transparent or empty
// is written where it is needed rather than left to the allocator.
class PixelBuffer {
public:
    PixelBuffer() = default;
    explicit PixelBuffer(size_t size) : bytes_(allocate(size)), size_(size) {}
    uint8_t* data() { return bytes_.get(); }
    const uint8_t* data() const { return bytes_.get(); }
    size_t size() const { return size_; }

private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    // Throws std::bad_alloc like new[] when the memory is not there.
    static uint8_t* allocate(size_t size) {
        void* p = std::malloc(size ? size : 1);
        if (!p) throw std::bad_alloc();
        return static_cast<uint8_t*>(p);
    }
    std::unique_ptr<uint8_t, Free> bytes_;
    size_t size_ = 0;
};

// Channels: 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA. Float images are RGB or RGBA.
struct DecodedImage {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t channels = 0;
    SampleType type = SampleType::U8;
    // width × height pixels, rows top to bottom, no padding; 16-bit and float samples in host
    // byte order.
    PixelBuffer data;

    size_t pixel_bytes() const { return channels * sample_bytes(type); }
    size_t row_bytes() const { return size_t(width) * pixel_bytes(); }
};

// The largest decoded buffer any decoder may allocate: 512 MiB.
inline constexpr uint64_t kDecodeLimitBytes = 536870912;

// Checks a decoder's whole buffer (width × height × bytes per pixel, computed without overflow)
// against the limit, and refuses empty sizes. The error text goes into the caller's message.
Result<size_t> checked_buffer_size(uint64_t width, uint64_t height, uint64_t bytes_per_pixel);

// Allocates an image of the given shape after checking the budget; its pixels are for the
// caller to write.
Result<DecodedImage> allocate_image(uint64_t width, uint64_t height, uint8_t channels, SampleType type);

// The image road's error: "サムネイル生成に失敗: {text}".
AppError thumbnail_failure(const std::string& text);

}  // namespace tamsorel
