// Small pieces the benchmark programs share: a wall clock and a repeatable pseudo-random source.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

namespace tamsorel::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }
inline double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The middle figure of several runs (the upper of the two middle ones for an even count); 0 for none.
inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The median time in milliseconds of `runs` calls of `step`, after `warmup` calls not counted.
template <class Step>
double median_ms_of(int runs, Step&& step, int warmup = 0) {
    std::vector<double> ms;
    for (int r = 0; r < warmup + runs; ++r) {
        const auto t0 = Clock::now();
        step();
        if (r >= warmup) ms.push_back(ms_since(t0));
    }
    return median(std::move(ms));
}

// A xorshift step: the same sequence on every run from the same seed, so generated inputs repeat.
inline uint64_t xorshift(uint64_t& s) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
}

}  // namespace tamsorel::bench
