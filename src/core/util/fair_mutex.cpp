/*
 * A ticket lock: lock() draws the next ticket and waits until serving_ reaches it, and unlock()
 * advances serving_, so holders follow the order of their tickets.
 */
#include "util/fair_mutex.h"

namespace tamsorel {

void FairMutex::lock() {
    std::unique_lock lock(mutex_);
    const uint64_t ticket = next_ticket_++;
    turn_.wait(lock, [&] { return serving_ == ticket; });
}

bool FairMutex::try_lock() {
    std::lock_guard lock(mutex_);
    // The lock is taken only when no one holds it or waits for it.
    if (next_ticket_ != serving_) return false;
    ++next_ticket_;
    return true;
}

void FairMutex::unlock() {
    {
        std::lock_guard lock(mutex_);
        ++serving_;
    }
    turn_.notify_all();
}

std::size_t FairMutex::waiting() const {
    std::lock_guard lock(mutex_);
    const uint64_t queued = next_ticket_ - serving_;
    return queued == 0 ? 0 : static_cast<std::size_t>(queued - 1);
}

}  // namespace tamsorel
