/*
 * Serves reads from one lazily allocated buffer, refilled at at_; the refill and direct-read paths
 * both advance at_.
 */
#include "metadata/picture_stream.h"

#include <algorithm>
#include <cstring>

namespace tamsorel {

bool PictureStream::refill() {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kBufferBytes);
    pos_ = 0;
    end_ = picture_.read_into(at_, buffer_.get(), kBufferBytes);
    at_ += end_;
    return end_ > 0;
}

size_t PictureStream::take(void* out, size_t size) {
    auto* to = static_cast<uint8_t*>(out);
    size_t done = std::min(size, end_ - pos_);
    if (done) std::memcpy(to, buffer_.get() + pos_, done);
    pos_ += done;
    while (done < size) {
        // After the buffered part is copied the buffer is empty, so the direct read keeps
        // position() correct.
        if (size - done >= kBufferBytes) {
            const size_t n = picture_.read_into(at_, to + done, size - done);
            at_ += n;
            return done + n;
        }
        if (!refill()) break;
        const size_t n = std::min(size - done, end_);
        std::memcpy(to + done, buffer_.get(), n);
        pos_ = n;
        done += n;
    }
    return done;
}

}  // namespace tamsorel
