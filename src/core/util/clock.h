#pragma once
// The clock every recorded time is read from: whole seconds since the Unix epoch.

#include <chrono>
#include <cstdint>
#include <string>

namespace tamsorel {

// Whole seconds since the Unix epoch, fraction dropped. A clock before the epoch is a fatal
// internal error ("system clock before epoch").
int64_t now_unix_seconds();
// The same rule for a given time point (for tests).
int64_t unix_seconds_of(std::chrono::system_clock::time_point t);

// "YYYY-MM-DD HH.MM.SS": the local time of `unix_seconds`, as names the program gives show it.
std::string local_time_stamp(int64_t unix_seconds);

}  // namespace tamsorel
