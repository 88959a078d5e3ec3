#pragma once
// The lock file ".lock" of a library folder: the decimal process id of the process that has the
// library open (digits only, no line end). Ownership itself is an advisory flock held on the
// library folder (a descriptor of the folder itself, so deleting or replacing the lock file takes
// nothing from the owner) and on that file, for as long as the LibraryLock lives: two processes
// opening one library at the same moment cannot both win, and a process that dies loses the lock
// with it. The process id in the file names the owner in the refusal; a file nobody holds a flock
// on has no owner, whatever it names (a copy of a library that a running program holds carries
// its file, not its lock). Only where the file system has no advisory locks does the id itself
// keep others out.
//
// When this process holds the same folder twice (the library opened again, under any spelling
// of its path) both holders share one lock, and the file is deleted when the last one releases
// it, and only when it is still the file this process locked.

#include "error/result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace tamsorel {

class LibraryLock {
public:
    LibraryLock() = default;
    ~LibraryLock() { release(); }
    LibraryLock(LibraryLock&& o) noexcept = default;
    LibraryLock& operator=(LibraryLock&& o) noexcept;
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;

    // Takes the lock of `root`/".lock":
    // - the folder is held (flock) by another process: refused as below with the id the file
    //   names, else with the holder the kernel lists, else (neither is known) with
    //   Library "このライブラリは別のプロセスが開いています。クラウド同期越しの同時アクセスは
    //   サポートされません";
    // - the file is held (flock) by another process, or, on a file system without advisory
    //   locks, names another process that is running, runs this program (its executable or the
    //   first word of its command line is named "tamsorel" or "tamsorel-migrate"), is no zombie
    //   and started before the file was last written (else the id was reused, or names a process
    //   of another program):
    //   Library "このライブラリは別のプロセス (PID {}) が開いています。クラウド同期越しの
    //   同時アクセスはサポートされません", the file untouched;
    // - otherwise (absent, not a number, 0, too large, this process's id, a process that no longer
    //   runs, a running one that holds no flock on it, or without locks: one of another program
    //   or that /proc does not show, a zombie, one started after the file was written) the file
    //   is locked and rewritten with this process's id.
    // A link, FIFO, device or folder at that name is set aside (kept_files.h) and a plain file
    // made in its place, never followed or read. A file that cannot be created or written: Io.
    static Result<LibraryLock> acquire(const std::filesystem::path& root);

    // Gives up this holder's share; the last one deletes the file if it is still the one locked.
    // Idempotent.
    void release();

    const std::filesystem::path& path() const { return path_; }
    bool held() const { return static_cast<bool>(share_); }
    // Whether another holder in this process shares it (the folder is open there too).
    bool shared_in_process() const;
    // Whether the library folder's own flock is held: no other process can hold the library.
    // False only where the file system has no advisory locks.
    bool holds_folder() const { return share_ && folder_held_; }

    struct Share;  // the locked file, shared by the holders of one folder in this process

private:
    std::filesystem::path path_;
    std::shared_ptr<Share> share_;
    bool folder_held_ = false;
};

// Releases a lone lock (deletes its file, errors ignored).
inline void release_library_lock(LibraryLock&& lock) { LibraryLock moved(std::move(lock)); }

// The owner a lock file's text names: an optional single "+" then digits, at most 4294967295,
// after trimming Unicode White_Space at both ends; nullopt for anything else.
std::optional<uint32_t> parse_lock_owner(std::string_view text);

// Whether a process with this id runs now (zombies count). 0 and ids above INT32_MAX never do.
bool process_is_running(uint32_t pid);

}  // namespace tamsorel
