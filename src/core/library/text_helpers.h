#pragma once
// File-name cleaning, text excerpts and the clock. A character is one Unicode scalar value.

#include "util/unicode.h"  // take_chars, trim_white_space

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tamsorel {

inline constexpr std::size_t kFileNameMaxChars = 100;
inline constexpr std::size_t kExcerptMaxChars = 300;
// What Linux file systems allow for one name, in bytes.
inline constexpr std::size_t kFileNameMaxBytes = 255;

// A text usable as a file-name stem: `"*/:<>?\|` and controls (U+0000..U+001F, U+007F..U+009F)
// become "_", then White_Space is trimmed at both ends, then every trailing "." is removed,
// an empty result becomes "note", and the first 100 characters are kept (so the result may end
// in a blank or a dot). Invalid UTF-8 is read with U+FFFD in place of bad bytes.
std::string sanitize_file_name(std::string_view text);

// "stem.ext" (or "stem" when ext is empty) with the stem cut at a character boundary so the
// whole name fits in kFileNameMaxBytes bytes.
std::string fit_file_name(std::string_view stem, std::string_view ext);

// The excerpt of a body: leading White_Space skipped, then the first 300 characters.
std::string make_excerpt(std::string_view text);

// Whole seconds since the Unix epoch, fraction dropped. A clock before the epoch is a fatal
// internal error ("system clock before epoch").
int64_t now_unix_seconds();
// The same rule for a given time point (for tests).
int64_t unix_seconds_of(std::chrono::system_clock::time_point t);

}  // namespace tamsorel
