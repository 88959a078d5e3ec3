#pragma once
// Which files are text, reading their bodies for excerpts and the full-text index, and the
// excerpt itself.

#include "library/stored_files.h"
#include "repository/item.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tamsorel {

// Extensions (lower case, no dot) whose files are read as UTF-8 text, in this fixed order.
inline constexpr std::array<std::string_view, 46> TEXT_EXTENSIONS = {
    "md", "markdown", "txt", "text", "log", "csv", "tsv", "json", "jsonc", "xml", "yml", "yaml",
    "toml", "ini", "conf", "cfg", "env", "sql", "sh", "bash", "zsh", "js", "mjs", "cjs", "ts",
    "tsx", "jsx", "css", "scss", "html", "htm", "svg", "rs", "go", "py", "rb", "php", "java",
    "kt", "c", "h", "cpp", "hpp", "lua", "r", "tex"};

inline constexpr std::size_t kExcerptMaxChars = 300;

// The excerpt of a body: leading White_Space skipped, then the first 300 characters (a
// character is one Unicode scalar value).
std::string make_excerpt(std::string_view text);

// Bytewise membership: "MD" is not a text extension.
bool is_text_extension(std::string_view ext);

// The one rule for full-text bodies: an item of kind note, or whose ext is a text extension,
// is indexed with the text of its file.
bool indexes_text_body(ItemKind kind, std::string_view ext);

// The whole text of a library's stored file, reached beneath its library (read_stored_file);
// nullopt when it is not a regular file, is reached through a link at any level, cannot be read
// or is not valid UTF-8.
std::optional<std::string> read_text_body(const StoredPath& at);
// read_text_body, or the empty text.
std::string read_text_body_or_empty(const StoredPath& at);

}  // namespace tamsorel
