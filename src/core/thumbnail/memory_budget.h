#pragma once
// The memory that pictures being decoded for thumbnails may use at once, shared by the threads
// that make thumbnails. Each decode reserves what it will need, known from the file's header,
// before it reads a pixel; one that could never fit is refused. A reservation that fits beside
// those held goes ahead even when an earlier, larger one waits, so a giant picture does not hold
// up the ordinary ones behind it; among reservations that fit, the earliest goes first. A waiter
// is not passed over for ever: once it has waited its patience, no later one goes ahead of it,
// and it is served as soon as the memory held before it is given back.

#include "metadata/picture_bytes.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>

namespace tamsorel {

class MemoryBudget {
public:
    using Clock = std::chrono::steady_clock;

    // How long a reservation waits before later ones stop going ahead of it. A giant picture
    // takes seconds to decode; this lets the ordinary pictures of several such decodes through
    // meanwhile, and still bounds the giant's wait to its patience plus the decodes already
    // running.
    static constexpr Clock::duration kDefaultPatience = std::chrono::seconds(10);

    // A patience of zero serves every reservation strictly in order of arrival.
    explicit MemoryBudget(uint64_t capacity, Clock::duration patience = kDefaultPatience)
        : capacity_(capacity), patience_(patience) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Bytes held until it is destroyed. The picture's bytes a decode holds are taken from it
    // (picture_bytes.h), so a decode holds none it did not reserve.
    class Reservation : public ByteAllowance {
    public:
        Reservation(Reservation&& other) noexcept : ByteAllowance(other), budget_(other.budget_), bytes_(other.bytes_) {
            other.budget_ = nullptr;
        }
        Reservation& operator=(Reservation&&) = delete;
        ~Reservation() {
            if (budget_) budget_->release(bytes_);
        }
        uint64_t bytes() const { return bytes_; }

    private:
        friend class MemoryBudget;
        Reservation(MemoryBudget* budget, uint64_t bytes) : ByteAllowance(bytes), budget_(budget), bytes_(bytes) {}
        MemoryBudget* budget_;
        uint64_t bytes_;
    };

    uint64_t capacity() const { return capacity_; }

    // Waits until `bytes` may be taken (see above); nothing, at once, when `bytes` exceed the
    // whole capacity. `pixels`: the picture's own, for a decode (they tell how long it holds its
    // worker). A big decode (big_picture_lane.h) on a worker whose lane has no free place gets
    // nothing at once too: its job is put aside and runs again, and what its decoder makes of
    // the refusal is dropped.
    std::optional<Reservation> reserve(uint64_t bytes, uint64_t pixels = 0);

    // What is reserved now, and how many callers wait, having found no room (for tests and
    // figures).
    uint64_t reserved() const;
    size_t waiting() const;

private:
    struct Waiter {
        uint64_t bytes;
        Clock::time_point since;
    };
    using Waiters = std::list<Waiter>;

    // Whether `self` may take its bytes now: they fit, and no earlier waiter fits too or has
    // waited its patience. Called with the lock held.
    bool may_take(Waiters::const_iterator self, Clock::time_point now) const;
    void release(uint64_t bytes);

    const uint64_t capacity_;
    const Clock::duration patience_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t reserved_ = 0;
    Waiters waiters_;  // in order of arrival
};

// Bytes as whole MiB, rounded up, for the texts that refuse a picture too large for the budget.
std::string mib_text(uint64_t bytes);

// A quarter of the machine's physical memory, at most 1 GiB (at least 64 MiB).
uint64_t default_thumbnail_budget_bytes();

}  // namespace tamsorel
