#include "thumbnail/memory_budget.h"

#include <unistd.h>

#include <algorithm>

namespace tamsorel {

std::optional<MemoryBudget::Reservation> MemoryBudget::reserve(uint64_t bytes) {
    if (bytes > capacity_) return std::nullopt;
    std::unique_lock lock(mutex_);
    const uint64_t ticket = next_ticket_++;
    // In order of arrival, so a large reservation is not passed over for ever by small ones.
    changed_.wait(lock, [&] { return serving_ == ticket && capacity_ - reserved_ >= bytes; });
    reserved_ += bytes;
    ++serving_;
    lock.unlock();
    changed_.notify_all();
    return Reservation(this, bytes);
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
    return size_t(next_ticket_ - serving_);
}

uint64_t default_thumbnail_budget_bytes() {
    constexpr uint64_t kMiB = 1024 * 1024;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    const uint64_t physical = pages > 0 && page_size > 0 ? uint64_t(pages) * uint64_t(page_size) : 0;
    return std::clamp<uint64_t>(physical / 4, 64 * kMiB, 1024 * kMiB);
}

MemoryBudget& thumbnail_memory_budget() {
    static MemoryBudget budget(default_thumbnail_budget_bytes());
    return budget;
}

}  // namespace tamsorel
