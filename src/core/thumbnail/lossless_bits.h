#pragma once
// The bits of a lossless WebP stream, read from its picture through a small buffer: bits come from
// the least significant end of each byte, 64 at a time into a window the codes are read from.
// The stream runs on to the file's end, whatever its chunk declares. Past the end the bits read
// as zeros and the reader remembers that it ran out.

#include "metadata/picture_bytes.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace tamsorel {

class BitReader {
public:
    static constexpr size_t kBufferBytes = 64 * 1024;

    BitReader(const PictureBytes& picture, uint64_t at) : picture_(picture), buffer_(kBufferBytes + 8) { restart(at); }

    void restart(uint64_t at) {
        at_ = at;
        eof_ = false;
        pos_ = end_ = 0;
        bits_ = 0;
        count_ = phantom_ = 0;
        ran_out_ = false;
    }

    // At least 32 bits in the window, then the next bits unread (the first in the lowest bit).
    [[gnu::always_inline]] void fill() {
        if (count_ < 32) refill();
    }
    uint32_t peek() const { return uint32_t(bits_); }
    // After fill(): drops bits from the window (at most the 32 fill() promised).
    void skip(int n) {
        bits_ >>= n;
        count_ -= n;
    }

    // `n` bits (at most 24) as a number.
    uint32_t read(int n) {
        fill();
        const uint32_t v = uint32_t(bits_) & ((1u << n) - 1);
        skip(n);
        return v;
    }

    bool ran_out() const { return ran_out_ || count_ < phantom_; }

private:
    void refill() {
        if (end_ - pos_ < 8 && !eof_) load();
        if (end_ - pos_ >= 8) {
            uint64_t v;
            std::memcpy(&v, buffer_.data() + pos_, 8);
            const int bytes = (63 - count_) >> 3;
            bits_ |= v << count_;  // the bytes beyond the window fall off the top; they are read again
            pos_ += size_t(bytes);
            count_ += bytes * 8;
            return;
        }
        while (count_ <= 56 && pos_ < end_) {
            bits_ |= uint64_t(buffer_[pos_++]) << count_;
            count_ += 8;
        }
        if (count_ < phantom_) ran_out_ = true;
        // Zeros past the end, counted so that reading them shows.
        if (count_ < 32) {
            phantom_ += 56 - count_;
            count_ = 56;
        }
    }

    // Keeps the bytes not yet taken and reads more after them.
    void load() {
        const size_t left = end_ - pos_;
        std::memmove(buffer_.data(), buffer_.data() + pos_, left);
        pos_ = 0;
        end_ = left;
        while (end_ < kBufferBytes) {
            const size_t n = picture_.read_into(at_, buffer_.data() + end_, kBufferBytes - end_);
            if (n == 0) {
                eof_ = true;
                break;
            }
            at_ += n;
            end_ += n;
        }
    }

    PictureBytes picture_;
    uint64_t at_ = 0;  // where the bytes after the buffer's come from
    std::vector<uint8_t> buffer_;
    size_t pos_ = 0, end_ = 0;
    bool eof_ = false;
    uint64_t bits_ = 0;
    int count_ = 0;
    int phantom_ = 0;  // how many of the window's top bits lie past the file's end
    bool ran_out_ = false;
};

}  // namespace tamsorel
