/*
 * Runs fire-and-forget tasks on an Asio pool while counting those queued or running, so
 * wait_idle() and the destructor block until none remain. The count rises before posting and falls
 * after each task ends, even when it throws, and each pool thread is named once at construction.
 */
#include "app/runtime.h"

#include "app/logging.h"
#include "app/pool_threads.h"
#include "util/hardware_threads.h"
#include "util/thread_name.h"

#include <asio/post.hpp>

#include <algorithm>
#include <exception>
#include <string>

namespace tamsorel {

unsigned default_runtime_threads() { return unsigned(std::max<std::size_t>(8, 2 * hardware_threads())); }

Runtime::Runtime(unsigned threads) : pool_(threads) {
    on_each_pool_thread(pool_, threads, [](std::size_t i) { name_this_thread("tam-pool-" + std::to_string(i)); });
}

Runtime::~Runtime() {
    wait_idle();
    pool_.join();
}

void Runtime::spawn(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        ++pending_;
    }
    asio::post(pool_, [this, work = std::move(work)]() {
        try {
            work();
        } catch (const std::exception& e) {
            log::error(log::kTargetApp, "background task failed: {}", e.what());
        } catch (...) {
            log::error(log::kTargetApp, "background task failed");
        }
        // Decrementing under the same mutex that wait_idle checks keeps the zero notification from
        // being missed between its test and its wait.
        std::lock_guard lock(mutex_);
        if (--pending_ == 0) idle_.notify_all();
    });
}

void Runtime::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return pending_ == 0; });
}

}  // namespace tamsorel
