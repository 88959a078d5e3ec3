#pragma once
// Small file helpers on POSIX calls, with OS errors as AppError::Io in the C locale.

#include "error/result.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tamsorel {

// The text of AppError::Io for an entry that is not a regular file.
inline constexpr std::string_view kNotRegularFileText = "通常のファイルではありません";

// Reads a whole regular file (links followed). FIFOs, sockets, devices and folders are refused
// without blocking (kNotRegularFileText). More than `max_bytes` is refused with EFBIG's text.
// A path holding NUL is refused before any system call (EINVAL's text).
Result<std::string> read_regular_file(const std::filesystem::path& path,
                                      std::size_t max_bytes = static_cast<std::size_t>(-1));

// Writes `data` as the whole file `path`: into a temporary file in the same folder, flushed,
// then renamed over `path`, so a crash never leaves a half-written file behind.
Status write_file_atomically(const std::filesystem::path& path, std::string_view data);

// True when the path's text holds NUL.
bool path_has_nul(const std::filesystem::path& path);

}  // namespace tamsorel
