#pragma once
// What the import reads of a source file before anything else: that it is a regular file
// (links followed), its size and its modification and birth times.

#include "error/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tamsorel::import {

inline constexpr const char* kFolderRefused = "フォルダの取り込みは未対応です";
inline constexpr const char* kNotRegularRefused = "通常のファイル以外の取り込みは未対応です";
inline constexpr const char* kNulInPath = "パスに NUL 文字が含まれています";

// Which file a fact was read from: same device, inode, size and modification time.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t mtime_sec = 0;
    int64_t mtime_nsec = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct FileFacts {
    FileIdentity identity;
    uint64_t size = 0;
    // Whole seconds since the Unix epoch, rounded down; absent before 1970 (or, for the birth
    // time, when the file system does not record it).
    std::optional<int64_t> modified;
    std::optional<int64_t> created;
    uint32_t mode = 0;    // type and permission bits
    uint64_t blocks = 0;  // 512-byte blocks allocated: fewer than the size means holes
    // The status change time (any write, truncation or rename moves it), to the nanosecond.
    int64_t changed_sec = 0;
    int64_t changed_nsec = 0;
};

// Whether the file's content may have moved between two looks at its status: its identity, size,
// modification time or status change time differ.
bool changed_between(const FileFacts& before, const FileFacts& after);

// statx of `path` with links followed. A path holding NUL is refused before any system call
// (Io); a folder and anything that is not a regular file (FIFO, socket, device) are refused
// with InvalidInput; other failures are Io with the system's text.
Result<FileFacts> read_file_facts(const std::filesystem::path& path);
// The same for a file already open, with the same refusals.
Result<FileFacts> read_open_file_facts(int fd);

}  // namespace tamsorel::import
