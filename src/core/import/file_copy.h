#pragma once
// Copying a source file into the library, as the operating system's copy would on the desktop:
// the content, the permission bits and the modification time.

#include "error/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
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
