#pragma once
// How many threads the machine runs at once, for work that should use every core.

#include <sched.h>

#include <cstddef>
#include <thread>

namespace tamsorel {

// The number of hardware threads, at least 1.
inline std::size_t hardware_threads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

// The processors this process may run on (its CPU affinity, as `taskset` sets it), at least 1;
// the hardware threads when that cannot be read.
inline std::size_t usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return hardware_threads();
    const int n = CPU_COUNT(&set);
    return n > 0 ? std::size_t(n) : 1;
}

}  // namespace tamsorel
