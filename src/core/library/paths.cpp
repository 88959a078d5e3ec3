/*
 * Checks that a name is one plain path component, builds the thumbnail path from such an id, and
 * shapes text into file names. sanitize_file_name replaces forbidden characters and trims,
 * fit_file_name cuts a stem to fit the byte limit, and two helpers take the last component and its
 * stem from path text.
 */
#include "library/paths.h"

#include "util/unicode.h"

namespace tamsorel {

bool is_plain_component(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && !has_nul(name);
}

namespace {

AppError bad_component(std::string_view name) {
    return AppError::invalid_input("不正なファイル名です: " + to_valid_utf8(name));
}

}  // namespace

Result<std::filesystem::path> thumb_path(const std::filesystem::path& root, std::string_view id) {
    if (!is_plain_component(id)) return bad_component(id);
    return root / kThumbsDirName / (std::string(id) + ".webp");
}

namespace {

bool is_replaced_in_file_name(char32_t c) {
    switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
        return true;
    default:
        // C0 controls up to U+001F, then DEL and the C1 range U+0080..U+009F.
        return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    }
}

}  // namespace

std::string sanitize_file_name(std::string_view text) {
    std::string replaced;
    replaced.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        // decode_utf8_at moves pos past the character it reads, which is what ends the loop.
        const char32_t c = decode_utf8_at(text, pos);
        if (is_replaced_in_file_name(c)) {
            replaced.push_back('_');
        } else {
            append_utf8(replaced, c);
        }
    }
    std::string_view t = trim_white_space(replaced);
    while (!t.empty() && t.back() == '.') t.remove_suffix(1);
    // Checked after trimming, so an empty text, or one of only blanks and dots, comes out as
    // "note"; "***" is not empty here, it became "___".
    if (t.empty()) return "note";
    return take_chars(t, kFileNameMaxChars);
}

std::string fit_file_name(std::string_view stem, std::string_view ext) {
    const std::size_t ext_bytes = ext.empty() ? 0 : ext.size() + 1;
    // For ext "webp" the extension takes 5 bytes with its dot, leaving 250 for the stem; an
    // extension that alone fills the limit leaves no room and the result is just "." and ext.
    const std::size_t room = ext_bytes >= kFileNameMaxBytes ? 0 : kFileNameMaxBytes - ext_bytes;
    std::string out(take_bytes_at_char_boundary(stem, room));
    if (!ext.empty()) {
        out.push_back('.');
        out.append(ext);
    }
    return out;
}

std::string last_path_component(std::string_view path_text) {
    while (!path_text.empty() && path_text.back() == '/') path_text.remove_suffix(1);
    const auto slash = path_text.rfind('/');
    return std::string(slash == std::string_view::npos ? path_text : path_text.substr(slash + 1));
}

std::string path_file_stem(std::string_view path_text) {
    const std::string last = last_path_component(path_text);
    // Without this, ".." would be cut at its last dot into ".".
    if (last == "..") return last;
    const auto dot = last.rfind('.');
    // A dot at 0 keeps a name like ".hidden" whole; "a.tar.gz" gives "a.tar".
    if (dot == std::string::npos || dot == 0) return last;
    return last.substr(0, dot);
}

}  // namespace tamsorel
