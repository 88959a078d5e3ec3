#pragma once
// The one way a picture's bytes are read, by the decoders of the thumbnail road and by the
// readers of its facts (its size, its EXIF fields) alike. A picture is an open regular file or
// bytes already in memory. A read either goes into a buffer of the caller's that holds nothing
// past the call (a header, a table, a piece of a stream), or holds its bytes, and then their
// memory is taken from an allowance first: the thumbnail's memory reservation, or the small
// bound of a metadata block. So no road can hold a picture's bytes that it did not reserve, and
// a block the file declares larger than it may hold is refused before a byte of it is read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

namespace tamsorel {

// Bytes that reads may still hold; each hold takes its share first.
class ByteAllowance {
public:
    explicit ByteAllowance(uint64_t bytes) : left_(bytes) {}
    uint64_t left() const { return left_; }
    // Takes `bytes` when that much is left.
    bool take(uint64_t bytes) {
        if (bytes > left_) return false;
        left_ -= bytes;
        return true;
    }

private:
    uint64_t left_;
};

// Bytes of a picture held past a read: a buffer of their own, or a view of a picture already
// in memory.
class HeldBytes {
public:
    HeldBytes() = default;
    const uint8_t* data() const { return view_; }
    size_t size() const { return size_; }
    // The buffer to fill, for bytes gathered from several places (null for a view).
    uint8_t* writable() { return own_.get(); }
    // Drops the bytes past `size` (the file ended sooner); the memory stays taken.
    void shorten(size_t size) {
        if (size < size_) size_ = size;
    }

private:
    friend class PictureBytes;
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<uint8_t, Free> own_;
    const uint8_t* view_ = nullptr;
    size_t size_ = 0;
};

class PictureBytes {
public:
    // The picture in an open regular file of `size` bytes; the descriptor stays the caller's.
    static PictureBytes in_file(int fd, uint64_t size) { return PictureBytes(fd, nullptr, size); }
    // The picture's whole content, already in memory and kept by the caller.
    static PictureBytes in_memory(const uint8_t* data, size_t size) { return PictureBytes(-1, data, size); }

    uint64_t size() const { return size_; }
    int fd() const { return fd_; }

    // Up to `size` bytes at `at` into the caller's buffer; the count read, fewer at the end or on
    // an error. Interrupted reads go on.
    size_t read_into(uint64_t at, void* buf, size_t size) const;

    // `size` bytes at `at`, held: their memory is taken from `allowance` before anything is read
    // or allocated. Nothing when the allowance has not that much left or memory runs out; fewer
    // bytes where the picture ends sooner.
    std::optional<HeldBytes> hold(uint64_t at, size_t size, ByteAllowance& allowance) const;

    // A buffer of `size` bytes taken from `allowance`, for a caller that gathers a picture's pieces
    // with read_into.
    static std::optional<HeldBytes> buffer(size_t size, ByteAllowance& allowance);

private:
    PictureBytes(int fd, const uint8_t* data, uint64_t size) : fd_(fd), mem_(data), size_(size) {}
    int fd_ = -1;
    const uint8_t* mem_ = nullptr;
    uint64_t size_ = 0;
};

}  // namespace tamsorel
