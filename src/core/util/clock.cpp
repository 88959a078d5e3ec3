#include "util/clock.h"

#include <cstdio>
#include <cstdlib>

namespace tamsorel {

int64_t unix_seconds_of(std::chrono::system_clock::time_point t) {
    const auto since = t.time_since_epoch();
    if (since.count() < 0) {
        std::fputs("system clock before epoch\n", stderr);
        std::abort();
    }
    return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

int64_t now_unix_seconds() { return unix_seconds_of(std::chrono::system_clock::now()); }

}  // namespace tamsorel
