#pragma once
// ULID identifiers: 48 bits of milliseconds since the Unix epoch, then 80 random bits from the
// operating system, in Crockford's base 32, lower case, 26 characters. Ids made in the same
// millisecond by this process are strictly increasing (the random part is incremented).

#include <cstdint>
#include <string>

namespace tamsorel {

// A new id. Thread-safe.
std::string new_ulid();

// The id for a given time and 80-bit random part (high 16 bits, low 64 bits); for tests.
std::string format_ulid(uint64_t unix_millis, uint16_t random_hi, uint64_t random_lo);

}  // namespace tamsorel
