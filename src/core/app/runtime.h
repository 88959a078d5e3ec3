#pragma once
// The pool that runs asynchronous commands, background refreshes, imports and the runners of
// thumbnail jobs (which hand the pictures themselves to the thumbnail workers). Its threads are
// named "tam-pool-<n>". See src/core/THREADS.md for every thread of the program.

#include <asio/thread_pool.hpp>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace tamsorel {

// The pool's size: twice the hardware threads, at least 8. Its tasks spend most of their time
// waiting (on the network, the disk, the library lock, pictures being made), not computing, so
// an import, a refresh and a download at once must not queue behind one another on a small
// machine.
unsigned default_runtime_threads();

class Runtime {
public:
    explicit Runtime(unsigned threads = default_runtime_threads());
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Runs `work` on a pool thread; nobody waits for it. Exceptions escaping it are logged.
    void spawn(std::function<void()> work);

    // Waits until no spawned task is queued or running, including tasks spawned meanwhile.
    void wait_idle();

private:
    asio::thread_pool pool_;
    std::mutex mutex_;
    std::condition_variable idle_;
    size_t pending_ = 0;
};

}  // namespace tamsorel
