#pragma once
// The pool that runs asynchronous commands, background refreshes and thumbnail tasks.

#include <asio/thread_pool.hpp>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace tamsorel {

class Runtime {
public:
    explicit Runtime(unsigned threads = 4);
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
