/*
 * Runs posted tasks on a fixed set of threads that each loop taking tasks from one shared queue
 * under one mutex; post pushes a task and wakes one thread, and the destructor sets stopping_,
 * wakes all threads and joins them once the queue is drained.
 */
#include "util/worker_pool.h"

#include <latch>

namespace tamsorel {

WorkerPool::WorkerPool(std::size_t threads, std::function<void()> on_start) {
    if (threads == 0) threads = 1;
    threads_.reserve(threads);
    // Every thread has run `on_start` before the pool takes its first task.
    std::latch started(static_cast<std::ptrdiff_t>(threads));
    for (std::size_t i = 0; i < threads; ++i) {
        // The lambda captures on_start and started by reference, which holds because the
        // constructor waits on the latch before either goes out of scope.
        threads_.emplace_back([this, &on_start, &started] {
            if (on_start) on_start();
            started.count_down();
            loop();
        });
    }
    started.wait();
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void WorkerPool::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void WorkerPool::loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;  // stopping, and nothing left to run
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
}

std::size_t hardware_threads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

}  // namespace tamsorel
