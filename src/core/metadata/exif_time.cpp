/*
 * Turns EXIF date-time texts into Unix seconds. The fixed-position texts are parsed first, then
 * the calendar fields are checked. The time is then converted in one of two ways: as UTC
 * arithmetic shifted by the stated offset, or through the process's local zone with mktime.
 * capture_time_from_fields chains these steps; a missing or unparsable offset falls back to local
 * time.
 */
#include "metadata/exif_time.h"

#include <ctime>
#include <mutex>
#include <set>

namespace tamsorel {

namespace {

// The caller must ensure pos + len is within s, since no bounds are checked; signs and blanks are
// rejected.
std::optional<int> digits(std::string_view s, std::size_t pos, std::size_t len) {
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) {
        const char c = s[i];
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// A century year is leap only when divisible by 400.
bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, or the table is indexed out of range; is_valid_civil checks the month before
// calling.
int days_in_month(int64_t y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::optional<CivilDateTime> parse_exif_datetime(std::string_view s) {
    // The length check keeps every fixed index below 19 inside the text.
    if (s.size() < 19) return std::nullopt;
    if (s[4] != ':' || s[7] != ':' || s[10] != ' ' || s[13] != ':' || s[16] != ':') return std::nullopt;
    const auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
    const auto h = digits(s, 11, 2), mi = digits(s, 14, 2), se = digits(s, 17, 2);
    if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
    return CivilDateTime{*y, *mo, *d, *h, *mi, *se};
}

std::optional<int> parse_exif_offset(std::string_view s) {
    if (s.size() < 6) return std::nullopt;
    if ((s[0] != '+' && s[0] != '-') || s[3] != ':') return std::nullopt;
    const auto h = digits(s, 1, 2), m = digits(s, 4, 2);
    if (!h || !m) return std::nullopt;
    const int minutes = *h * 60 + *m;
    return s[0] == '-' ? -minutes : minutes;
}

bool is_valid_civil(const CivilDateTime& t) {
    if (t.month < 1 || t.month > 12) return false;
    if (t.day < 1 || t.day > days_in_month(t.year, t.month)) return false;
    return t.hour >= 0 && t.hour < 24 && t.minute >= 0 && t.minute < 60 && t.second >= 0 && t.second < 60;
}

// Years start in March, so a leap day ends the shifted year: March 1 gives doy 0, and January 1
// gives (153 * 10 + 2) / 5 = 306.
int64_t days_from_civil(int64_t y, int m, int d) {
    // Howard Hinnant's algorithm for the proleptic Gregorian calendar.
    y -= m <= 2 ? 1 : 0;
    // Subtracting 399 makes the division round down for negative years, keeping yoe within 0 to
    // 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int64_t civil_to_unix_utc(const CivilDateTime& t) {
    return days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

std::optional<int64_t> local_civil_to_unix(const CivilDateTime& t) {
    // tzset runs once per process before the first mktime.
    static std::once_flag once;
    std::call_once(once, [] { tzset(); });
    // Try the time as standard and as daylight-saving time; keep every instant that reads back
    // as the same local fields. One instant: unique. None: the zone skips it. Two: repeated.
    std::set<time_t> instants;
    for (const int isdst : {0, 1}) {
        std::tm tm{};
        tm.tm_year = static_cast<int>(t.year - 1900);
        tm.tm_mon = t.month - 1;
        tm.tm_mday = t.day;
        tm.tm_hour = t.hour;
        tm.tm_min = t.minute;
        tm.tm_sec = t.second;
        tm.tm_isdst = isdst;
        // mktime normalizes a time the zone skips to another local time, so the read-back
        // comparison below rejects it; the set collapses both flags giving the same instant into
        // one.
        const time_t when = std::mktime(&tm);
        std::tm back{};
        if (!localtime_r(&when, &back)) continue;
        if (back.tm_year == static_cast<int>(t.year - 1900) && back.tm_mon == t.month - 1 && back.tm_mday == t.day &&
            back.tm_hour == t.hour && back.tm_min == t.minute && back.tm_sec == t.second) {
            instants.insert(when);
        }
    }
    if (instants.size() != 1) return std::nullopt;
    return static_cast<int64_t>(*instants.begin());
}

std::optional<int64_t> capture_time_from_fields(std::string_view datetime, std::optional<std::string_view> offset_text) {
    const auto t = parse_exif_datetime(datetime);
    if (!t) return std::nullopt;
    std::optional<int> offset;
    if (offset_text) offset = parse_exif_offset(*offset_text);  // unparsable: as if absent
    if (!is_valid_civil(*t)) return std::nullopt;
    if (offset) {
        // Offsets of a day or more are refused, although the parser accepts hours up to 99. For
        // example, 10:00:00 with +02:00 gives the instant of 08:00:00 UTC.
        if (*offset < -1439 || *offset > 1439) return std::nullopt;
        return civil_to_unix_utc(*t) - static_cast<int64_t>(*offset) * 60;
    }
    return local_civil_to_unix(*t);
}

}  // namespace tamsorel
