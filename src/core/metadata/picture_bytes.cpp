/*
 * Carries out PictureBytes' reads: copies from memory, or pread on the descriptor. Held bytes are
 * either a view into memory, which takes nothing from the allowance, or a malloc'd buffer charged
 * to it.
 */
#include "metadata/picture_bytes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace tamsorel {

size_t PictureBytes::read_into(uint64_t at, void* buf, size_t size) const {
    // Nothing to read: a buffer of no bytes may be no buffer at all.
    if (size == 0 || at >= size_) return 0;
    size = size_t(std::min<uint64_t>(size, size_ - at));
    if (mem_) {
        std::memcpy(buf, mem_ + at, size);
        return size;
    }
    size_t done = 0;
    // Stops at a read error or at 0 (the file ended), returning the count read so far.
    while (done < size) {
        const ssize_t n = ::pread(fd_, static_cast<uint8_t*>(buf) + done, size - done, off_t(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    return done;
}

std::optional<HeldBytes> PictureBytes::buffer(size_t size, ByteAllowance& allowance) {
    if (!allowance.take(size)) return std::nullopt;
    HeldBytes held;
    // One byte for an empty request, so a non-null own_ always means the allocation succeeded.
    held.own_.reset(static_cast<uint8_t*>(std::malloc(size ? size : 1)));
    if (!held.own_) return std::nullopt;
    held.view_ = held.own_.get();
    held.size_ = size;
    return held;
}

std::optional<HeldBytes> PictureBytes::hold(uint64_t at, size_t size, ByteAllowance& allowance) const {
    const size_t there = at < size_ ? size_t(std::min<uint64_t>(size, size_ - at)) : 0;
    if (mem_) {
        HeldBytes view;
        // Clamped to the end, so an offset past it gives an empty view, not a pointer beyond the
        // data.
        view.view_ = mem_ + std::min<uint64_t>(at, size_);
        view.size_ = there;
        return view;
    }
    auto held = buffer(there, allowance);
    if (!held) return std::nullopt;
    held->shorten(read_into(at, held->writable(), there));
    return held;
}

}  // namespace tamsorel
