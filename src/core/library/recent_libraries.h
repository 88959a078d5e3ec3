#pragma once
// The per-user list of recently opened libraries, "recent_libraries.json" in the configuration
// folder: newest first, at most 10 entries, identity = the path text compared byte for byte.

#include "error/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tamsorel {

inline constexpr std::string_view kRecentLibrariesFileName = "recent_libraries.json";
inline constexpr std::size_t kRecentLibrariesMax = 10;

struct RecentLibrary {
    std::string path;
    std::string name;
    int64_t last_opened_at = 0;
    bool operator==(const RecentLibrary&) const = default;
};

// The configuration folder as given by the host; an empty path is
// Library "設定ディレクトリを解決できません: {}".
Result<std::filesystem::path> resolve_config_dir(const std::filesystem::path& dir);

// Reads the list; never fails: a missing, unreadable, non-UTF-8 or malformed file (one bad entry
// included) gives the empty list. Entries are objects with "path", "name", "lastOpenedAt" (in any
// order, other keys skipped, no key twice) or three-element arrays.
std::vector<RecentLibrary> load_recent_libraries(const std::filesystem::path& config_dir);

// The file text: pretty JSON with two-space indent, "[]" when empty, no final line end.
Result<std::string> recent_libraries_to_json(const std::vector<RecentLibrary>& list);

// Creates the folder (with parents; Io) and writes the list (Json, Io) to a temporary file in
// the same folder that is then renamed over "recent_libraries.json".
Status write_recent_libraries(const std::filesystem::path& config_dir, const std::vector<RecentLibrary>& list);

// Puts `entry` at the front, dropping every entry with the same path text, and keeps at most
// kRecentLibrariesMax entries.
void remember_recent_library(std::vector<RecentLibrary>& list, RecentLibrary entry);

// Drops every entry whose path text equals `path`; true when something was dropped.
bool forget_recent_library(std::vector<RecentLibrary>& list, std::string_view path);

}  // namespace tamsorel
