#pragma once
// Writing a finished thumbnail file.

#include "error/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tamsorel {

// Creates the target's folder (and every missing one above it), writes the bytes to a new
// temporary file in that folder and renames it over `target`. Readers see the old file or the
// new one, never a torn one, and two writers of one target cannot interleave. On failure the
// temporary file is removed and an existing target stays as it was. Errors are AppError::Io.
Status write_thumbnail_file(const std::filesystem::path& target, const uint8_t* data, size_t size);

// The same inside the open folder `folder_fd` under `name`, with the *at calls on it: a link at
// `name` is replaced, never written through.
Status write_thumbnail_file_at(int folder_fd, const std::string& name, const uint8_t* data, size_t size);

}  // namespace tamsorel
