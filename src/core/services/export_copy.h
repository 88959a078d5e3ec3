#pragma once
// Copies of stored files written into a folder the user chose: never over an existing entry,
// never through a link, never leaving a half-written file behind.

#include "error/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace tamsorel {

// The longest file name Linux accepts, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;

// Splits a name where the " (n)" counter goes: before its last ".", unless that dot is the
// name's first character (".env") or there is none ("README"); then the extension is empty.
// "archive.tar.gz" -> {"archive.tar", ".gz"}.
std::pair<std::string, std::string> split_for_counter(std::string_view name);

// The n-th candidate for `name` (n >= 2): "{stem} ({n}){ext}", the stem cut at a character
// boundary so that the whole name stays within kMaxFileNameBytes.
std::string numbered_name(std::string_view name, uint64_t n);

// Copies the open regular file `source` (from its start) into `dest_dir` under `name`, or under the first numbered
// name at which nothing exists (a dangling link counts as something). The target is created
// exclusively, so an entry that appears meanwhile is never overwritten; the copy keeps the
// source's modification time. On failure the partly written target is removed.
// Returns the path written. Errors: AppError::Io.
Result<std::filesystem::path> export_copy(int source, const std::filesystem::path& dest_dir, std::string_view name);

}  // namespace tamsorel
