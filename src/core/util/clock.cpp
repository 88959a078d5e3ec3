/*
 * Converts the system clock to whole Unix seconds and formats a count of seconds as a local time
 * stamp.
 */
#include "util/clock.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tamsorel {

int64_t unix_seconds_of(std::chrono::system_clock::time_point t) {
    const auto since = t.time_since_epoch();
    // A time before the epoch would give a negative count, so the process stops instead.
    if (since.count() < 0) {
        std::fputs("system clock before epoch\n", stderr);
        std::abort();
    }
    return std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

int64_t now_unix_seconds() { return unix_seconds_of(std::chrono::system_clock::now()); }

std::string local_time_stamp(int64_t unix_seconds) {
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm local{};
    ::localtime_r(&t, &local);
    char when[96];  // room for any int the fields could hold, so nothing is ever cut
    // tm_year counts from 1900 and tm_mon from 0, hence the two offsets.
    std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d.%02d.%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return when;
}

}  // namespace tamsorel
