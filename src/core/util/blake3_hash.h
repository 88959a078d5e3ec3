#pragma once
// BLAKE3 content hashes, written as 64 lower-case hexadecimal characters.

#include "error/result.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tamsorel {

// Size of each read when a file is streamed through the hasher.
inline constexpr std::size_t kHashReadSize = 8192;

// The digest of a byte buffer.
std::string blake3_hex(std::string_view bytes);

// The digest of a whole file, streamed in reads of kHashReadSize bytes (an interrupted read is
// repeated). Links are followed; anything but a regular file (FIFO, socket, device, folder) is
// refused without blocking. A path holding NUL is refused before any system call.
// Errors: AppError::Io (the C-locale OS text, or "通常のファイルではありません").
Result<std::string> blake3_file_hex(const std::filesystem::path& path);

}  // namespace tamsorel
