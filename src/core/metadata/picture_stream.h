#pragma once
// A picture read front to back, for a library that pulls its bytes a few at a time (libpng's and
// giflib's read functions, a BMP's pixel data): a place in the picture and one read-ahead
// buffer, refilled through PictureBytes::read_into. A read at least as large as the buffer goes
// straight into the caller's memory. The buffer, kBufferBytes, is all the stream holds, and a
// decoder counts it among what it holds.

#include "metadata/picture_bytes.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tamsorel {

class PictureStream {
public:
    static constexpr size_t kBufferBytes = 64 * 1024;

    explicit PictureStream(const PictureBytes& picture, uint64_t at = 0) : picture_(picture), at_(at) {}

    // Up to `size` bytes from where the stream is into `out`; the count, fewer at the end.
    size_t take(void* out, size_t size);
    // The next byte, or -1 at the end.
    int next_byte() {
        if (pos_ == end_ && !refill()) return -1;
        return buffer_[pos_++];
    }
    // Goes on from `at`; what the buffer held is dropped.
    void seek(uint64_t at) {
        at_ = at;
        pos_ = end_ = 0;
    }
    // Where the next byte comes from.
    uint64_t position() const { return at_ - (end_ - pos_); }

private:
    bool refill();

    PictureBytes picture_;
    uint64_t at_;  // where the bytes after the buffer's come from
    std::unique_ptr<uint8_t[]> buffer_;
    size_t pos_ = 0, end_ = 0;
};

}  // namespace tamsorel
