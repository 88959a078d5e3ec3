#pragma once
// How many threads the machine runs at once, for work that should use every core.

#include <cstddef>
#include <thread>

namespace tamsorel {

// The number of hardware threads, at least 1.
inline std::size_t hardware_threads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

}  // namespace tamsorel
