#include "import/url_file_name.h"

#include <array>
#include <utility>

namespace tamsorel::import {
namespace {

bool is_http_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_http_white_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_http_white_space(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view strip_repeated(std::string_view s, std::string_view prefix) {
    while (s.substr(0, prefix.size()) == prefix) s.remove_prefix(prefix.size());
    return s;
}

}  // namespace

std::optional<std::string_view> extension_for_content_type(std::string_view media_type) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTable{{
        {"image/png", "png"},
        {"image/gif", "gif"},
        {"image/jpeg", "jpg"},
        {"image/webp", "webp"},
        {"image/avif", "avif"},
        {"text/plain", "txt"},
        {"image/svg+xml", "svg"},
        {"text/markdown", "md"},
        {"application/pdf", "pdf"},
    }};
    for (const auto& [type, ext] : kTable) {
        if (type == media_type) return ext;
    }
    return std::nullopt;
}

// For example, "C:x.txt" is true once the drive prefix is dropped, while ".bashrc" and "a." are
// false.
bool has_extension(std::string_view name) {
    auto sep = name.find_last_of("/\\");
    std::string_view last = sep == std::string_view::npos ? name : name.substr(sep + 1);
    // A drive prefix ("C:") belongs only to a name without separators before it.
    if (sep == std::string_view::npos && last.size() >= 2 && last[1] == ':' &&
        ((last[0] >= 'A' && last[0] <= 'Z') || (last[0] >= 'a' && last[0] <= 'z'))) {
        last.remove_prefix(2);
    }
    if (last.empty() || last == "." || last == "..") return false;
    auto dot = last.rfind('.');
    return dot != std::string_view::npos && dot != 0 && dot != last.size() - 1;
}

std::string url_file_name(std::string_view url, std::optional<std::string_view> content_type) {
    std::string_view rest = strip_repeated(strip_repeated(url, "https://"), "http://");
    // The query or fragment can hold '/', so it is cut off before segments are looked for.
    std::string_view path = rest.substr(0, rest.find_first_of("?#"));

    std::string_view name;
    // Everything before the first '/' is the host, so "h" or "h?q" alone yields no segment and
    // falls back to "download".
    auto slash = path.find('/');
    if (slash != std::string_view::npos) {
        std::string_view pieces = path.substr(slash + 1);
        // Walks back from the end past empty segments left by trailing or doubled slashes: "a//"
        // gives "a".
        while (!pieces.empty()) {
            auto cut = pieces.rfind('/');
            std::string_view piece = cut == std::string_view::npos ? pieces : pieces.substr(cut + 1);
            if (!piece.empty()) {
                name = piece;
                break;
            }
            if (cut == std::string_view::npos) break;
            pieces = pieces.substr(0, cut);
        }
    }
    std::string out = name.empty() ? std::string("download") : std::string(name);
    if (has_extension(out) || !content_type) return out;

    // Parameters after ';' and surrounding blanks are dropped; the table match is exact, so
    // "Image/PNG" adds nothing.
    std::string_view media = trim(content_type->substr(0, content_type->find(';')));
    if (auto ext = extension_for_content_type(media)) {
        out += '.';
        out += *ext;
    }
    return out;
}

}  // namespace tamsorel::import
