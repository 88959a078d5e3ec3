#pragma once
// Setting up every thread of an Asio pool once, before it runs any other work.

#include <asio/thread_pool.hpp>

#include <cstddef>
#include <functional>

namespace tamsorel {

// Runs `start(i)` once on each of the `count` threads of `pool`, i from 0 to count - 1, and
// returns when every thread has run it. Call it before anything else is posted to the pool.
void on_each_pool_thread(asio::thread_pool& pool, std::size_t count, const std::function<void(std::size_t)>& start);

}  // namespace tamsorel
