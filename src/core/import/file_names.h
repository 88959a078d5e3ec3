#pragma once
// How an imported file's name becomes the item's names and kind.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tamsorel::import {

// A file name split at its last '.': `stem` is what comes before it, `ext` what follows (not yet
// lower-cased). There is no extension when the name has no '.', when its only '.' leads the name
// (".bashrc") or when the name is ".."; "a." has the empty extension.
struct NameParts {
    std::string stem;
    std::optional<std::string> ext;
};
NameParts split_file_name(std::string_view name);

// The extension as the item stores it: lower-cased by the full Unicode mapping, empty when none.
std::string item_ext(std::string_view name);

// The display name: the stem, or the whole name when the stem is empty.
std::string item_display_name(std::string_view name);

// Lower case by the full Unicode mapping (U+0130 becomes "i̇", a final capital sigma "ς").
std::string to_lower_full(std::string_view text);

// "note", "image", "document" or "other" for a lower-case extension.
const char* classify_kind_name(std::string_view ext);

// The name an imported file is stored and recorded under: its name as text in NFC (file systems
// such as macOS's write names decomposed, while typed text is composed), the part before the
// extension cut at a character boundary in the rare case that composing made it longer than a
// Linux file name may be.
std::string stored_file_name(std::string_view name);

// A path as text: every ill-formed UTF-8 sequence becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace tamsorel::import
