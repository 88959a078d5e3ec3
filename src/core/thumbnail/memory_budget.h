#pragma once
// The memory that pictures being decoded for thumbnails may use at once, shared by every
// thread that makes thumbnails. Each decode reserves what it will need, known from the file's
// header, before it reads a pixel; a reservation that does not fit beside the others waits for
// them, first come first served, and one that could never fit is refused.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace tamsorel {

class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t capacity) : capacity_(capacity) {}
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // Bytes held until it is destroyed.
    class Reservation {
    public:
        Reservation(Reservation&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
        Reservation& operator=(Reservation&&) = delete;
        ~Reservation() {
            if (budget_) budget_->release(bytes_);
        }
        uint64_t bytes() const { return bytes_; }

    private:
        friend class MemoryBudget;
        Reservation(MemoryBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
        MemoryBudget* budget_;
        uint64_t bytes_;
    };

    uint64_t capacity() const { return capacity_; }

    // Waits until `bytes` fit beside the reservations held and every earlier caller has been
    // served; nothing, at once, when `bytes` exceed the whole capacity.
    std::optional<Reservation> reserve(uint64_t bytes);

    // What is reserved now, and how many callers wait (for tests and figures).
    uint64_t reserved() const;
    size_t waiting() const;

private:
    void release(uint64_t bytes);

    const uint64_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t reserved_ = 0;
    uint64_t next_ticket_ = 0;  // handed to each caller in order of arrival
    uint64_t serving_ = 0;      // the ticket whose turn it is
};

// A quarter of the machine's physical memory, at most 1 GiB (at least 64 MiB).
uint64_t default_thumbnail_budget_bytes();

// The budget every thumbnail decode of this process reserves from.
MemoryBudget& thumbnail_memory_budget();

}  // namespace tamsorel
