#include "thumbnail/memory_budget.h"

#include "thumbnail/big_picture_lane.h"

#include <unistd.h>

#include <algorithm>

namespace tamsorel {

std::optional<MemoryBudget::Reservation> MemoryBudget::reserve(uint64_t bytes, uint64_t pixels) {
    if (bytes > capacity_) return std::nullopt;
    if (is_big_decode(pixels, bytes, capacity_) && !BigPictureLane::admit_big_decode_here()) return std::nullopt;
    std::unique_lock lock(mutex_);
    const auto self = waiters_.insert(waiters_.end(), Waiter{bytes, Clock::now()});
    // Nobody is told when a waiter's patience runs out: it only keeps later ones back, and they
    // look at the clock each time they look for room.
    changed_.wait(lock, [&] { return may_take(self, Clock::now()); });
    waiters_.erase(self);
    reserved_ += bytes;
    lock.unlock();
    // One that was kept back behind this one may go now, if it still fits.
    changed_.notify_all();
    return Reservation(this, bytes);
}

bool MemoryBudget::may_take(Waiters::const_iterator self, Clock::time_point now) const {
    const uint64_t free = capacity_ - reserved_;
    if (self->bytes > free) return false;
    for (auto earlier = waiters_.begin(); earlier != self; ++earlier) {
        if (earlier->bytes <= free || now - earlier->since >= patience_) return false;
    }
    return true;
}

void MemoryBudget::release(uint64_t bytes) {
    {
        std::lock_guard lock(mutex_);
        reserved_ -= bytes;
    }
    changed_.notify_all();
}

uint64_t MemoryBudget::reserved() const {
    std::lock_guard lock(mutex_);
    return reserved_;
}

size_t MemoryBudget::waiting() const {
    std::lock_guard lock(mutex_);
    // A caller that finds room leaves the list before it lets the lock go: every one seen here
    // has found none.
    return waiters_.size();
}

std::string mib_text(uint64_t bytes) {
    constexpr uint64_t kMiB = 1024 * 1024;
    return std::to_string((bytes + kMiB - 1) / kMiB);
}

uint64_t default_thumbnail_budget_bytes() {
    constexpr uint64_t kMiB = 1024 * 1024;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    const uint64_t physical = pages > 0 && page_size > 0 ? uint64_t(pages) * uint64_t(page_size) : 0;
    return std::clamp<uint64_t>(physical / 4, 64 * kMiB, 1024 * kMiB);
}

}  // namespace tamsorel
