/*
 * Decides which items have their file text indexed, reads that text only when it is valid UTF-8,
 * and cuts excerpts from it.
 */
#include "metadata/text_files.h"

#include "util/file_io.h"
#include "util/unicode.h"

namespace tamsorel {

bool is_text_extension(std::string_view ext) {
    // A linear scan of the 46 entries, each compared byte for byte.
    for (const auto entry : TEXT_EXTENSIONS) {
        if (entry == ext) return true;
    }
    return false;
}

bool indexes_text_body(ItemKind kind, std::string_view ext) {
    return kind == ItemKind::Note || is_text_extension(ext);
}

namespace {

// A failed read and invalid UTF-8 both collapse to nullopt, and the read's error is dropped.
std::optional<std::string> valid_text(Result<std::string> bytes) {
    if (!bytes.ok() || !is_valid_utf8(bytes.value())) return std::nullopt;
    return std::move(bytes).value();
}

}  // namespace

std::optional<std::string> read_text_body(const StoredPath& at) { return valid_text(read_stored_file(at)); }

std::string read_text_body_or_empty(const StoredPath& at) { return read_text_body(at).value_or(""); }

std::string make_excerpt(std::string_view text) {
    return take_chars(trim_white_space_start(text), kExcerptMaxChars);
}

}  // namespace tamsorel
