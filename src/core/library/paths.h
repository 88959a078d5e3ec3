#pragma once
// Where an item's files live in a library folder. An id or a file name is taken only as one
// plain path component (not empty, not "." or "..", no "/", no NUL): anything else could point
// outside the library, so it is refused with InvalidInput "不正なファイル名です: {}".

#include "error/result.h"

#include <filesystem>
#include <string_view>

namespace tamsorel {

struct Library;

inline constexpr std::string_view kManifestFileName = "tamsorel.json";
inline constexpr std::string_view kDatabaseFileName = "tamsorel.db";
inline constexpr std::string_view kLockFileName = ".lock";
inline constexpr std::string_view kFilesDirName = "files";
inline constexpr std::string_view kTrashDirName = "trash";
inline constexpr std::string_view kThumbsDirName = "thumbs";

// True for one normal path component: not empty, not "." or "..", no "/" and no NUL.
bool is_plain_component(std::string_view name);

// root/"trash"/id when trashed, else root/"files"/id.
Result<std::filesystem::path> item_dir(const std::filesystem::path& root, std::string_view id, bool trashed);
Result<std::filesystem::path> item_dir(const Library& library, std::string_view id, bool trashed);

// item_dir joined with the stored file's name.
Result<std::filesystem::path> item_file_path(const std::filesystem::path& root, std::string_view id,
                                             bool trashed, std::string_view file_name);

// root/"thumbs"/"<id>.webp".
Result<std::filesystem::path> thumb_path(const std::filesystem::path& root, std::string_view id);

// The last component of a path's text, ignoring trailing separators ("X/A.tamsorel/" gives
// "A.tamsorel"); empty when there is none.
std::string last_path_component(std::string_view path_text);

// The file stem of a path's text: its last component without the final extension (a component
// whose only "." is its first character is kept whole; ".." stays "..").
std::string path_file_stem(std::string_view path_text);

}  // namespace tamsorel
