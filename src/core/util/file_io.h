#pragma once
// Small file helpers on POSIX calls, with OS errors as AppError::Io in the C locale.

#include "error/result.h"
#include "util/unique_fd.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace tamsorel {

// The text of AppError::Io for an entry that is not a regular file.
inline constexpr std::string_view kNotRegularFileText = "通常のファイルではありません";

// Whether a link at the file's own name, or at its folder's, is followed. These helpers take
// paths as given; a library's stored files are reached beneath the library folder through
// library/stored_files.h instead, which refuses a link at every level.
enum class Links { Follow, Refuse };

// Opens an existing regular file for reading. FIFOs, sockets, devices and folders are refused
// without blocking (kNotRegularFileText); with Links::Refuse so is a path whose last component
// or whose folder is a link. A path holding NUL is refused before any system call (EINVAL's text).
Result<UniqueFd> open_regular_file(const std::filesystem::path& path, Links links = Links::Follow);

// Opens the regular file `name` in the open folder `folder_fd` for reading, never through a link
// at the name and never waiting (a link, FIFO, socket, device or folder: kNotRegularFileText).
Result<UniqueFd> open_regular_file_at(int folder_fd, const char* name);

// Reads a whole regular file, opened by open_regular_file. More than `max_bytes` is refused
// with EFBIG's text.
Result<std::string> read_regular_file(const std::filesystem::path& path,
                                      std::size_t max_bytes = static_cast<std::size_t>(-1),
                                      Links links = Links::Follow);

// Reads what an open file holds from its current offset to its end; more than `max_bytes` is
// refused with EFBIG's text.
Result<std::string> read_open_file(int fd, std::size_t max_bytes = static_cast<std::size_t>(-1));

// Writes all of `data` to `fd` from its offset, again after an interruption. Errors: Io.
Status write_all(int fd, std::string_view data);

// Writes `data` as the whole file `path`: into a temporary file in the same folder, flushed,
// then renamed over `path`, so a crash never leaves a half-written file behind.
Status write_file_atomically(const std::filesystem::path& path, std::string_view data);

// Whether a file may have holes: it has fewer blocks than its size. Any other file is read
// straight through.
bool may_have_holes(const struct stat& st);

// The first stretch of data at or after an offset of a file that may have holes, as the file
// system tells it (SEEK_DATA, then SEEK_HOLE).
struct DataStretch {
    enum class Found {
        Data,       // the data is [begin, end)
        HoleToEnd,  // only a hole is left up to the end of the file
        Unknown,    // the file system cannot say; `error` holds its errno
    };
    Found found = Found::Unknown;
    off_t begin = 0;
    off_t end = 0;
    int error = 0;
};
DataStretch next_data_stretch(int fd, off_t from);

// True when the path's text holds NUL.
bool path_has_nul(const std::filesystem::path& path);

}  // namespace tamsorel
