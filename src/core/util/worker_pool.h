#pragma once
// A fixed set of threads working through a queue of tasks, for work that should use every core
// (decoding and encoding pictures) without starting more threads than there are cores.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tamsorel {

class WorkerPool {
public:
    // `on_start`, when given, runs first on each of the threads (to set its scheduling, say),
    // and has run on all of them when the constructor returns.
    explicit WorkerPool(std::size_t threads, std::function<void()> on_start = {});
    ~WorkerPool();  // runs what is queued, then joins the threads
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues `task`; it runs on one of the pool's threads. A task must not throw.
    void post(std::function<void()> task);

    std::size_t size() const { return threads_.size(); }

private:
    void loop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The number of hardware threads, at least 1.
std::size_t hardware_threads();

}  // namespace tamsorel
