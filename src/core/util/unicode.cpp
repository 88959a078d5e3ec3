/*
 * Decodes, checks, encodes, trims, lower-cases and normalises UTF-8 text. Decoding rests on
 * well_formed_at, which checks one sequence against the well-formed UTF-8 byte ranges.
 * is_valid_utf8, decode_utf8_at and, through them, to_valid_utf8, take_chars, the trims and
 * to_lower_unicode all step through text with it; append_utf8 encodes in the other direction. NFC
 * checks and conversion take a shortcut for ASCII, then go through ICU's NFC normaliser, and fall
 * back to the valid UTF-8 text when ICU is unavailable or fails.
 */
#include "util/unicode.h"

#include "util/ascii.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>

#include <climits>
#include <clocale>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace tamsorel {

bool is_white_space(char32_t c) {
    // U+0009..U+000D are tab, line feed, vertical tab, form feed and carriage return.
    if (c >= 0x09 && c <= 0x0D) return true;
    switch (c) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the well-formed sequence at `pos`, 0 when ill-formed; `out` gets its value.
// `bad_len` gets the length of the maximal ill-formed prefix (at least 1).
std::size_t well_formed_at(std::string_view s, std::size_t pos, char32_t& out, std::size_t& bad_len) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
    const std::size_t avail = s.size() - pos;
    const unsigned char c0 = b(0);
    bad_len = 1;
    if (c0 < 0x80) { out = c0; return 1; }
    std::size_t need;
    // lo and hi bound only the second byte; they are narrowed below for lead bytes whose sequences
    // could be overlong, surrogates or above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t value;
    if (c0 >= 0xC2 && c0 <= 0xDF) { need = 2; value = c0 & 0x1F; }
    else if (c0 >= 0xE0 && c0 <= 0xEF) {
        need = 3; value = c0 & 0x0F;
        // After E0 the second byte must be A0..BF; lower values would encode a code point below
        // U+0800 in three bytes, which is overlong.
        if (c0 == 0xE0) lo = 0xA0;
        // After ED the second byte must be 80..9F, which excludes U+D800..U+DFFF.
        if (c0 == 0xED) hi = 0x9F;
    } else if (c0 >= 0xF0 && c0 <= 0xF4) {
        need = 4; value = c0 & 0x07;
        // After F0 the second byte must be 90..BF, which excludes overlong four-byte forms.
        if (c0 == 0xF0) lo = 0x90;
        // After F4 the second byte must be 80..8F, which caps the value at U+10FFFF.
        if (c0 == 0xF4) hi = 0x8F;
    } else {
        // C0, C1, F5..FF and stray continuation bytes cannot start a sequence; bad_len stays 1.
        return 0;
    }
    for (std::size_t i = 1; i < need; ++i) {
        // A truncated or broken sequence reports the i bytes already accepted as one ill-formed
        // prefix. For example, E2 82 followed by 'A' gives bad_len 2 and a single U+FFFD.
        if (i >= avail) { bad_len = i; return 0; }
        const unsigned char ci = b(i);
        const unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        if (ci < l || ci > h) { bad_len = i; return 0; }
        // For E2 82 AC: value starts at 0x2, becomes (0x2 << 6) | 0x2 = 0x82, then (0x82 << 6) |
        // 0x2C = 0x20AC.
        value = (value << 6) | (ci & 0x3F);
    }
    out = value;
    return need;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        // ASCII bytes skip the full decode.
        if (c < 0x80) { ++pos; continue; }
        char32_t v;
        std::size_t bad;
        const std::size_t n = well_formed_at(text, pos, v, bad);
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

char32_t decode_utf8_at(std::string_view text, std::size_t& pos) {
    char32_t v = kReplacement;
    std::size_t bad = 1;
    const std::size_t n = well_formed_at(text, pos, v, bad);
    if (n == 0) {
        // Skipping the whole maximal ill-formed prefix gives one U+FFFD per prefix rather than one
        // per byte.
        pos += bad;
        return kReplacement;
    }
    pos += n;
    return v;
}

// Encodes in one to four bytes by range. For example, U+00E9 becomes 0xC0 | 3 = C3, then 0x80 |
// 0x29 = A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string to_valid_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    std::size_t pos = 0;
    while (pos < bytes.size()) append_utf8(out, decode_utf8_at(bytes, pos));
    return out;
}

std::size_t count_chars(std::string_view text) {
    std::size_t n = 0;
    for (const char ch : text) {
        // Counts every byte that is not a 10xxxxxx continuation byte. For example, "é" (C3 A9)
        // counts as 1.
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::string take_chars(std::string_view text, std::size_t n) {
    std::size_t pos = 0, count = 0;
    // Steps one scalar value at a time with decode_utf8_at, so a multi-byte character is either
    // taken whole or not at all.
    while (pos < text.size() && count < n) {
        decode_utf8_at(text, pos);
        ++count;
    }
    return std::string(text.substr(0, pos));
}

std::string_view take_bytes_at_char_boundary(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // The byte at max_bytes is the first byte left out. While it is a continuation byte, the cut
    // would split a character, so the cut moves back. For example, "aé" (61 C3 A9) with max_bytes
    // 2 gives "a".
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string_view trim_white_space_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        const char32_t c = decode_utf8_at(text, next);
        if (!is_white_space(c)) break;
        pos = next;
    }
    return text.substr(pos);
}

std::string_view trim_white_space_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        // Steps back over at most three continuation bytes to reach the lead byte of the last
        // character.
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        std::size_t pos = start;
        const char32_t c = decode_utf8_at(text, pos);
        // Stops unless the decode ends exactly at `end`. For example, "x" followed by U+00A0 (78
        // C2 A0) decodes C2 A0 at byte 1 and trims to "x"; a stray continuation byte stops the
        // trim.
        if (pos != end || !is_white_space(c)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
    return trim_white_space_end(trim_white_space_start(text));
}

std::string to_lower_unicode(std::string_view text) {
    // The locale is created once, on first use. If it cannot be created, non-ASCII characters pass
    // through unchanged.
    static locale_t utf8_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = decode_utf8_at(text, pos);
        if (c < 0x80) {
            // ASCII is lowered with ascii_lower, which needs no locale.
            c = static_cast<char32_t>(ascii_lower(static_cast<char>(c)));
        } else if (utf8_locale) {
            c = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8_locale));
        }
        append_utf8(out, c);
    }
    return out;
}

namespace {

const icu::Normalizer2* nfc_normalizer() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // The normaliser comes from ICU's shared instance and is not freed by the caller; null signals
    // that ICU could not supply it.
    return U_SUCCESS(status) ? nfc : nullptr;
}

bool is_ascii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// ICU counts lengths in int32_t.
bool fits_icu(std::string_view text) { return text.size() <= static_cast<std::size_t>(INT32_MAX); }

}  // namespace

bool is_nfc(std::string_view text) {
    if (is_ascii(text)) return true;
    if (!is_valid_utf8(text)) return false;
    const icu::Normalizer2* nfc = nfc_normalizer();
    // When ICU is unavailable, or the text is longer than ICU's int32_t lengths allow, valid text
    // is reported as NFC.
    if (!nfc || !fits_icu(text)) return true;
    UErrorCode status = U_ZERO_ERROR;
    const UBool normalized = nfc->isNormalizedUTF8(icu::StringPiece(text.data(), int32_t(text.size())), status);
    // An ICU error also counts as NFC, which matches to_nfc handing the text back unchanged in
    // that case.
    return U_FAILURE(status) || normalized;
}

std::string to_nfc(std::string_view text) {
    if (is_ascii(text)) return std::string(text);
    std::string valid = to_valid_utf8(text);
    const icu::Normalizer2* nfc = nfc_normalizer();
    if (!nfc || !fits_icu(valid)) return valid;
    const icu::StringPiece piece(valid.data(), int32_t(valid.size()));
    UErrorCode status = U_ZERO_ERROR;
    // The quick check avoids building a copy when the text is already composed.
    if (nfc->isNormalizedUTF8(piece, status) || U_FAILURE(status)) return valid;
    std::string out;
    out.reserve(valid.size());
    icu::StringByteSink<std::string> sink(&out);
    status = U_ZERO_ERROR;
    // Options 0 and null edits give a plain normalisation appended into `out`; on failure the
    // valid UTF-8 text is returned instead.
    nfc->normalizeUTF8(0, piece, sink, nullptr, status);
    return U_SUCCESS(status) ? out : valid;
}

}  // namespace tamsorel
