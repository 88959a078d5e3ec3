#pragma once
// Copying a source file into the library, as the operating system's copy would on the desktop:
// the content, the permission bits and the modification time.

#include "error/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace tamsorel::import {

// Buffer of the read/write fallback (used when the kernel cannot copy between the two files).
inline constexpr std::size_t kCopyBufferSize = 256 * 1024;

// Writes all `size` bytes of `data` to `fd` from its offset, again after an interruption. 0 or
// the errno value.
int write_bytes(int fd, const void* data, std::size_t size);

// Copies the whole content of the open file `in` (its status `st`; holes kept as holes) to `out`
// from their current offsets, in the kernel when it can. 0 or the errno value.
int copy_file_content(int in, int out, const struct stat& st);

// Copies the regular file `source` to the new file `name` inside the open folder `folder_fd`,
// which must not exist yet (it is created exclusively with openat and never truncated; a link
// planted at `name` is not followed). The copy gets the source's permission bits and
// modification time. On failure the partial copy is removed. Errors: Io with the system's text.
Status copy_file_into(const std::filesystem::path& source, int folder_fd, const std::string& name);

// Sets the modification time of `name` inside the open folder `folder_fd` to `unix_seconds`
// (whole seconds), a link there not followed, and leaves its access time alone. Works on
// read-only files of the owner.
Status set_modification_time(int folder_fd, const std::string& name, int64_t unix_seconds);

}  // namespace tamsorel::import
