// The comparison both the import and the migration benchmarks print: a command of the program
// against its floor (copying the same files and hashing them with b3sum), run in turns on two
// cores and on every core this process may use, with the median of each and of the pair ratios.
#pragma once

#include "bench_clock.h"

#include <sched.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tamsorel::bench {

// While alive, this process and every child it starts run only on the given processors.
class CpuPin {
public:
    explicit CpuPin(const std::vector<int>& cpus) {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int c : cpus) CPU_SET(c, &set);
        pinned_ = sched_setaffinity(0, sizeof set, &set) == 0;
    }
    ~CpuPin() {
        if (pinned_) sched_setaffinity(0, sizeof saved_, &saved_);
    }
    CpuPin(const CpuPin&) = delete;
    CpuPin& operator=(const CpuPin&) = delete;
    bool pinned() const { return pinned_; }

private:
    cpu_set_t saved_{};
    bool pinned_ = false;
};

// The first two processors this process may use; empty when it may use fewer.
inline std::vector<int> two_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> out;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return out;
    for (int c = 0; c < CPU_SETSIZE && out.size() < 2; ++c) {
        if (CPU_ISSET(c, &set)) out.push_back(c);
    }
    if (out.size() < 2) out.clear();
    return out;
}

inline int usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

struct FloorPair {
    double program_s = 0;  // median
    double floor_s = 0;    // median
    double ratio = 0;      // median of program / floor, pair by pair
};

// `pairs` turns of the floor then the program, each timed by the caller's step (which returns
// its seconds, its own set-up left out), on the processors named (all when empty).
inline FloorPair compare_with_floor(int pairs, const std::vector<int>& cpus, const std::function<double()>& floor,
                                    const std::function<double()>& program) {
    std::vector<double> f, p, r;
    for (int i = 0; i < pairs; ++i) {
        std::optional<CpuPin> pin;
        if (!cpus.empty()) pin.emplace(cpus);
        f.push_back(floor());
        p.push_back(program());
        r.push_back(p.back() / f.back());
    }
    return {median(p), median(f), median(r)};
}

inline void print_floor_pair(const char* what, const char* setting, const FloorPair& m, int pairs) {
    std::printf("%s, %s: %.3f s against the floor's %.3f s: %.2fx (median of %d pairs run in turns)\n", what, setting,
                m.program_s, m.floor_s, m.ratio, pairs);
}

}  // namespace tamsorel::bench
