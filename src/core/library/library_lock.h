#pragma once
// The lock file ".lock" of a library folder: the decimal process id of the process that has the
// library open. A LibraryLock exists only after this process wrote its id into the file;
// releasing it deletes the file, errors ignored. When this process holds the same folder twice
// (the library opened again, under any spelling of its path) the file is deleted only when the
// last holder releases it.

#include "error/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace tamsorel {

class LibraryLock {
public:
    LibraryLock() = default;
    ~LibraryLock() { release(); }
    LibraryLock(LibraryLock&& o) noexcept;
    LibraryLock& operator=(LibraryLock&& o) noexcept;
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;

    // Applies the lock-file protocol to `root`/".lock" and takes the lock:
    // - no owner (absent, unreadable, not a regular file, not UTF-8, not a number after
    //   trimming White_Space, 0, too large), this process's own id, or a process that no longer
    //   runs: the file is replaced by one holding this process's id (digits, no line end);
    // - a running process: Library "このライブラリは別のプロセス (PID {}) が開いています。
    //   クラウド同期越しの同時アクセスはサポートされません", file untouched.
    // Writing fails: Io. The file is never followed through a link and never read if it is a
    // FIFO or device.
    static Result<LibraryLock> acquire(const std::filesystem::path& root);

    // Deletes the lock file (unless another holder in this process still has it). Idempotent.
    void release();

    const std::filesystem::path& path() const { return path_; }
    bool held() const { return held_; }

private:
    std::filesystem::path path_;
    uint64_t dev_ = 0, ino_ = 0;  // identity of the library folder
    bool held_ = false;
};

// Releases a lone lock (deletes its file, errors ignored).
inline void release_library_lock(LibraryLock&& lock) { LibraryLock moved(std::move(lock)); }

// The owner a lock file's text names: an optional single "+" then digits, at most 4294967295,
// after trimming Unicode White_Space at both ends; nullopt for anything else.
std::optional<uint32_t> parse_lock_owner(std::string_view text);

// Whether a process with this id runs now (zombies count). 0 and ids above INT32_MAX never do.
bool process_is_running(uint32_t pid);

}  // namespace tamsorel
