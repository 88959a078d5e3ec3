#pragma once
// Copying a source file's content into the library from open descriptors, as the operating
// system's copy would on the desktop.

#include <cstddef>
#include <sys/stat.h>
#include <sys/types.h>

namespace tamsorel::import {

// Buffer of the read/write fallback (used when the kernel cannot copy between the two files).
inline constexpr std::size_t kCopyBufferSize = 256 * 1024;

// Writes all `size` bytes of `data` to `fd` at `offset`, again after an interruption (the
// descriptor's own offset is neither used nor moved). 0 or the errno value.
int write_bytes(int fd, const void* data, std::size_t size, off_t offset);

// Copies the first `st.st_size` bytes of the open file `in` (its status `st`; holes kept as holes)
// to the same offsets of the new file `out`, in the kernel when it can; every read and write names
// its offset. Where `in` ends sooner the copy ends too; `reached` (when given) is how far it got.
// 0 or the errno value.
int copy_file_content(int in, int out, const struct stat& st, uint64_t* reached = nullptr);

}  // namespace tamsorel::import
