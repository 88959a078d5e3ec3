#include "metadata/text_files.h"

#include "util/file_io.h"
#include "util/unicode.h"

namespace tamsorel {

bool is_text_extension(std::string_view ext) {
    for (const auto entry : TEXT_EXTENSIONS) {
        if (entry == ext) return true;
    }
    return false;
}

bool indexes_text_body(ItemKind kind, std::string_view ext) {
    return kind == ItemKind::Note || is_text_extension(ext);
}

std::optional<std::string> read_text_body(const std::filesystem::path& path) {
    auto bytes = read_regular_file(path, static_cast<std::size_t>(-1), Links::Refuse);
    if (!bytes.ok() || !is_valid_utf8(bytes.value())) return std::nullopt;
    return std::move(bytes).value();
}

std::string read_text_body_or_empty(const std::filesystem::path& path) {
    auto body = read_text_body(path);
    return body ? std::move(*body) : std::string();
}

}  // namespace tamsorel
