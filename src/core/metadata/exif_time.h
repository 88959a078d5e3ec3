#pragma once
// The date and time rules of EXIF capture times.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tamsorel {

struct CivilDateTime {
    int64_t year = 0;
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// "YYYY:MM:DD HH:MM:SS" (at least 19 bytes, further bytes ignored); the fields are digits only.
// The date and time are not checked here.
std::optional<CivilDateTime> parse_exif_datetime(std::string_view text);

// "+HH:MM" / "-HH:MM" (at least 6 bytes, further bytes ignored): the offset in minutes.
std::optional<int> parse_exif_offset(std::string_view text);

// True for a valid proleptic Gregorian date with hour < 24, minute < 60, second < 60.
bool is_valid_civil(const CivilDateTime& t);

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t year, int month, int day);

// The instant of a civil time taken as UTC, in Unix seconds.
int64_t civil_to_unix_utc(const CivilDateTime& t);

// The instant of a civil time read in the computer's local time zone (TZ / tzdata), or nullopt
// when the zone skips that time or it occurs twice.
std::optional<int64_t> local_civil_to_unix(const CivilDateTime& t);

// The whole capture-time rule on the two field texts (nullopt offset text: no such field).
std::optional<int64_t> capture_time_from_fields(std::string_view datetime,
                                                std::optional<std::string_view> offset);

}  // namespace tamsorel
