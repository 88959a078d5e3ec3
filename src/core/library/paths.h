#pragma once
// Where an item's files live in a library folder. An id or a file name is taken only as one
// plain path component (not empty, not "." or "..", no "/", no NUL): anything else could point
// outside the library, so it is refused with InvalidInput "不正なファイル名です: {}".

#include "error/result.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tamsorel {

inline constexpr std::string_view kManifestFileName = "tamsorel.json";
inline constexpr std::string_view kDatabaseFileName = "tamsorel.db";
inline constexpr std::string_view kLockFileName = ".lock";
inline constexpr std::string_view kFilesDirName = "files";
inline constexpr std::string_view kTrashDirName = "trash";
inline constexpr std::string_view kThumbsDirName = "thumbs";

// True for one normal path component: not empty, not "." or "..", no "/" and no NUL.
bool is_plain_component(std::string_view name);

// The names stored files get. A character is one Unicode scalar value.
inline constexpr std::size_t kFileNameMaxChars = 100;
// What Linux file systems allow for one name, in bytes.
inline constexpr std::size_t kFileNameMaxBytes = 255;

// A text usable as a file-name stem: `"*/:<>?\|` and controls (U+0000..U+001F, U+007F..U+009F)
// become "_", then White_Space is trimmed at both ends, then every trailing "." is removed,
// an empty result becomes "note", and the first 100 characters are kept (so the result may end
// in a blank or a dot). Invalid UTF-8 is read with U+FFFD in place of bad bytes.
std::string sanitize_file_name(std::string_view text);

// "stem.ext" (or "stem" when ext is empty) with the stem cut at a character boundary so the
// whole name fits in kFileNameMaxBytes bytes.
std::string fit_file_name(std::string_view stem, std::string_view ext);

// An item's folder and stored file are reached through library/stored_files.h, never by a
// path of their own.

// root/"thumbs"/"<id>.webp", the thumbnail's address for the page (never opened by this path).
Result<std::filesystem::path> thumb_path(const std::filesystem::path& root, std::string_view id);

// The last component of a path's text, ignoring trailing separators ("X/A.tamsorel/" gives
// "A.tamsorel"); empty when there is none.
std::string last_path_component(std::string_view path_text);

// The file stem of a path's text: its last component without the final extension (a component
// whose only "." is its first character is kept whole; ".." stays "..").
std::string path_file_stem(std::string_view path_text);

}  // namespace tamsorel
