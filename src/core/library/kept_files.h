#pragma once
// The files a library keeps beside its database: its lock file, the list of the folders an
// import has not committed yet, and the rewrite of that list (the database's own logs, which
// the database opens itself, are only looked at: set_aside_if_not_a_file). They are read and
// written only as regular files in the library folder, reached from a descriptor of that
// folder, never through a link and never by waiting: a library unpacked from an archive or shared through a sync tool
// may carry a FIFO, a socket, a device, a folder or a link under one of these names, and opening
// a FIFO for writing waits for a reader that never comes. Whatever is found in place of such a
// file is set aside (renamed beside it to "<name>.not-a-file-<id>", so nothing the user put there
// is lost), the move is told to the notice (the program's log), and the work goes on with a
// fresh regular file.

#include "error/result.h"
#include "util/unique_fd.h"

#include <string>
#include <string_view>
#include <sys/types.h>

namespace tamsorel {

// What the name of an entry set aside carries after the kept file's own name.
inline constexpr std::string_view kNotAFileMark = ".not-a-file-";

// Opens the kept file `name` in the folder `folder_fd` with `flags` (an access mode, plus
// O_CREAT, O_APPEND or O_TRUNC as needed; O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC are added, and
// O_NONBLOCK taken off again once the file is known to be a regular one). Anything that is no
// regular file at the name is set aside first, without being opened. The result holds no
// descriptor (-1) when there is no such file and `flags` has no O_CREAT. Other failures: Io.
Result<UniqueFd> open_kept_file(int folder_fd, std::string_view name, int flags, mode_t mode = 0644);

// Sets aside whatever is at `name` in `folder_fd` when it is not a regular file (a link is moved
// as the link itself). 0 when the name now holds a regular file or nothing, else the errno value
// of a move that failed.
int set_aside_if_not_a_file(int folder_fd, std::string_view name);

// Where the moves are told. Without one set, nothing is told (the migration tool writes only its
// own lines). The app sets the log's warning here.
using KeptFileNotice = void (*)(const std::string& message);
void set_kept_file_notice(KeptFileNotice notice);

}  // namespace tamsorel
