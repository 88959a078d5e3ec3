#pragma once
// A mutex handed on in the order its waiters came. Long work that lets go of a lock between
// short steps takes it again behind whoever asked for it meanwhile, so a command waiting for the
// library runs between two steps instead of losing every race for it.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tamsorel {

class FairMutex {
public:
    void lock();
    bool try_lock();
    void unlock();

    // The number of threads waiting for the mutex now (for tests).
    std::size_t waiting() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable turn_;
    uint64_t next_ticket_ = 0;  // the ticket the next caller of lock() takes
    uint64_t serving_ = 0;      // the ticket that holds, or may take, the mutex
};

}  // namespace tamsorel
