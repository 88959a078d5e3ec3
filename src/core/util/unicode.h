#pragma once
// UTF-8 text helpers. Texts are counted and cut in Unicode scalar values (never bytes), and
// trimming removes every character with the Unicode White_Space property.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tamsorel {

// True for the characters with the Unicode White_Space property: U+0009..U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_white_space(char32_t c);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Decodes the scalar value starting at byte `pos` of `text` and advances `pos` past it.
// Ill-formed input yields U+FFFD and advances by the length of the maximal ill-formed prefix
// (at least one byte). `pos` must be < text.size().
char32_t decode_utf8_at(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `c` (a scalar value) to `out`.
void append_utf8(std::string& out, char32_t c);

// `bytes` as valid UTF-8: every ill-formed sequence becomes U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Number of scalar values in valid UTF-8 `text`.
std::size_t count_chars(std::string_view text);

// The first `n` scalar values of valid UTF-8 `text` (all of it when shorter).
std::string take_chars(std::string_view text, std::size_t n);

// The longest prefix of valid UTF-8 `text` that is at most `max_bytes` long and ends on a
// character boundary.
std::string_view take_bytes_at_char_boundary(std::string_view text, std::size_t max_bytes);

// `text` without White_Space characters at its start / end / both ends. Valid UTF-8 expected.
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);
std::string_view trim_white_space(std::string_view text);

// Unicode simple lower-case mapping of every character (the C.UTF-8 locale's towlower);
// ill-formed bytes become U+FFFD.
std::string to_lower_unicode(std::string_view text);

// `text` in Unicode normalisation form C (composed), so that names which differ only in their
// normalisation compare equal; ill-formed bytes become U+FFFD first. Names, tags and search
// texts are stored, compared and indexed in this form.
std::string to_nfc(std::string_view text);

// True when `text` is well-formed UTF-8 already in NFC (to_nfc would give it back unchanged).
bool is_nfc(std::string_view text);

// True when `text` holds a NUL byte (such paths and texts are refused before any system call).
inline bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace tamsorel
