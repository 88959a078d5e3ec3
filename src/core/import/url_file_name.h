#pragma once
// The file name that a downloaded resource is saved under, from the URL text as the user gave it
// and, when that name has no extension, the response's media type.

#include <optional>
#include <string>
#include <string_view>

namespace tamsorel::import {

// The extension for a media type (exact, case-sensitive match), or nothing.
std::optional<std::string_view> extension_for_content_type(std::string_view media_type);

// True when the name's last component, read as a Windows path ('/' or '\' separators, an
// "X:" drive prefix), has a '.' that is neither its first nor its last character.
bool has_extension(std::string_view name);

// The last non-empty path segment of the URL (nothing unescaped), or "download"; completed with
// the extension of `content_type` when it has none. Never fails.
std::string url_file_name(std::string_view url, std::optional<std::string_view> content_type);

}  // namespace tamsorel::import
