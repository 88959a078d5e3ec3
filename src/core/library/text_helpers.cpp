/*
 * Cleans text into file-name stems and fitted names, cuts text bodies into excerpts and turns
 * system-clock time points into whole Unix seconds, using the character helpers from
 * util/unicode.h.
 */
#include "library/text_helpers.h"

#include <cstdio>
#include <cstdlib>

namespace tamsorel {

namespace {

bool is_replaced_in_file_name(char32_t c) {
    switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        return true;
    default:
        // Compares decoded code points, so U+00A0 is kept while the byte 0x85 alone decodes to
        // U+FFFD and is kept too.
        return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    }
}

}  // namespace

std::string sanitize_file_name(std::string_view text) {
    std::string replaced;
    replaced.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        // decode_utf8_at moves pos past the character it reads; the loop relies on it to end.
        const char32_t c = decode_utf8_at(text, pos);
        if (is_replaced_in_file_name(c)) {
            replaced.push_back('_');
        } else {
            append_utf8(replaced, c);
        }
    }
    std::string_view t = trim_white_space(replaced);
    while (!t.empty() && t.back() == '.') t.remove_suffix(1);
    if (t.empty()) return "note";
    return take_chars(t, kFileNameMaxChars);
}

std::string fit_file_name(std::string_view stem, std::string_view ext) {
    const std::size_t ext_bytes = ext.empty() ? 0 : ext.size() + 1;
    // For ext "webp", ext_bytes is 5 and room 250; an ext of 254 bytes or more leaves room 0 and
    // an empty stem.
    const std::size_t room = ext_bytes >= kFileNameMaxBytes ? 0 : kFileNameMaxBytes - ext_bytes;
    std::string out(take_bytes_at_char_boundary(stem, room));
    if (!ext.empty()) {
        out.push_back('.');
        out.append(ext);
    }
    return out;
}

std::string make_excerpt(std::string_view text) {
    return take_chars(trim_white_space_start(text), kExcerptMaxChars);
}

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
