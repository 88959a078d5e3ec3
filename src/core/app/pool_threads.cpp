#include "app/pool_threads.h"

#include <asio/post.hpp>

#include <latch>
#include <memory>

namespace tamsorel {

void on_each_pool_thread(asio::thread_pool& pool, std::size_t count, const std::function<void(std::size_t)>& start) {
    // One task per thread, each held until all have started, so every thread runs exactly one.
    // The latch is shared with the tasks: a thread may still be leaving its wait after this
    // function has returned.
    auto started = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        asio::post(pool, [started, start, i] {
            start(i);
            started->arrive_and_wait();
        });
    }
    started->wait();
}

}  // namespace tamsorel
