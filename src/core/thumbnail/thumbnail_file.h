#pragma once
// Writing a finished thumbnail file.

#include "error/result.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tamsorel {

// Writes the bytes to a new temporary file in the open folder `folder_fd` and renames it over
// `name`, with the *at calls on that folder: a link at `name` is replaced, never written
// through. Readers see the old file or the new one, never a torn one, and two writers of one
// name cannot interleave. On failure the temporary file is removed and an existing file stays
// as it was. Errors are AppError::Io.
Status write_thumbnail_into(int folder_fd, const std::string& name, const uint8_t* data, size_t size);

}  // namespace tamsorel
