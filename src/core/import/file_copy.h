#pragma once
// Copying a source file's content into the library from open descriptors, as the operating
// system's copy would on the desktop.

#include <cstddef>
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

}  // namespace tamsorel::import
