/*
 * Derives what an item stores from an imported file's name: the name split at its last dot, an
 * extension lower-cased by full Unicode rules, a display name, a kind word, and a composed (NFC)
 * stored name. to_lower_full first decodes the text into code points, because the final-sigma rule
 * has to look at the characters on either side of each sigma.
 */
#include "import/file_names.h"

#include "library/paths.h"
#include "util/unicode.h"

#include <array>
#include <locale.h>
#include <wctype.h>

namespace tamsorel::import {

NameParts split_file_name(std::string_view name) {
    // Without this check, ".." would split at its second dot into stem "." and an empty extension.
    if (name == "..") return {std::string(name), std::nullopt};
    auto dot = name.rfind('.');
    // A dot at index 0 is part of a hidden name such as ".bashrc", so there is no extension.
    if (dot == std::string_view::npos || dot == 0) return {std::string(name), std::nullopt};
    return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

namespace {

// Cased letters for the final-sigma rule: those with a case mapping of either direction.
bool is_cased(char32_t c) {
    // The locale is made once, on the first call; if it cannot be made, only ASCII letters count
    // as cased.
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    auto w = static_cast<wint_t>(c);
    if (!utf8) return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
    // A character counts as cased when lowering or raising it changes it: 'A' lowers to 'a', while
    // a digit stays the same both ways.
    return towlower_l(w, utf8) != w || towupper_l(w, utf8) != w;
}

std::u32string decode(std::string_view text) {
    std::u32string out;
    // decode_utf8_at moves `pos` forward itself; the loop relies on that to end.
    for (std::size_t pos = 0; pos < text.size();) out.push_back(decode_utf8_at(text, pos));
    return out;
}

}  // namespace

std::string to_lower_full(std::string_view text) {
    std::u32string chars = decode(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        char32_t c = chars[i];
        if (c == U'\u0130') {  // capital I with dot above: lower i followed by the combining dot
            append_utf8(out, U'i');
            append_utf8(out, U'\u0307');
            continue;
        }
        if (c == U'\u03A3') {
            bool after_cased = i > 0 && is_cased(chars[i - 1]);
            bool before_cased = i + 1 < chars.size() && is_cased(chars[i + 1]);
            // In "ΟΔΟΣ" the last Σ follows a cased Ο and has nothing after it, so it becomes ς. In
            // "ΣΑ" nothing precedes the Σ, so it becomes σ.
            append_utf8(out, after_cased && !before_cased ? U'\u03C2' : U'\u03C3');
            continue;
        }
        // Everything else follows the simple mapping.
        std::string one;
        append_utf8(one, c);
        // Each remaining code point is lowered on its own.
        out += to_lower_unicode(one);
    }
    return out;
}

std::string item_ext(std::string_view name) {
    auto parts = split_file_name(name);
    // "a." gives the empty extension, and "a" gives the empty string as well.
    return parts.ext ? to_lower_full(*parts.ext) : std::string();
}

std::string item_display_name(std::string_view name) {
    auto parts = split_file_name(name);
    // Because a dot at index 0 never splits a name, the stem is empty only when the name itself is
    // empty.
    return parts.stem.empty() ? std::string(name) : parts.stem;
}

// Matching is exact, so the caller must lower-case first: "MD" gives "other".
const char* classify_kind_name(std::string_view ext) {
    static constexpr std::array<std::string_view, 2> notes{"md", "markdown"};
    static constexpr std::array<std::string_view, 10> images{"png", "jpg",  "jpeg", "gif", "svg",
                                                             "bmp", "webp", "avif", "heic", "tiff"};
    static constexpr std::array<std::string_view, 12> documents{"pdf", "doc", "docx", "xls",   "xlsx",    "ppt",
                                                                "pptx", "key", "pages", "numbers", "txt", "csv"};
    for (auto e : notes) if (e == ext) return "note";
    for (auto e : images) if (e == ext) return "image";
    for (auto e : documents) if (e == ext) return "document";
    return "other";
}

std::string stored_file_name(std::string_view name) {
    std::string nfc = to_nfc(name);
    // Only a composed name longer than kFileNameMaxBytes is split and refitted.
    if (nfc.size() <= kFileNameMaxBytes) return nfc;
    NameParts parts = split_file_name(nfc);
    return fit_file_name(parts.stem, parts.ext.value_or(""));
}

std::string path_text(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

}  // namespace tamsorel::import
