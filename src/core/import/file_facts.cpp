/*
 * Reads a file's status with statx, either by path with links followed or from an already open
 * descriptor, and turns it into FileFacts. Both readers go through facts_of, which refuses folders
 * and other non-regular files before filling anything. changed_between then compares two such
 * readings, so a caller can tell whether the content may have moved between them.
 */
#include "import/file_facts.h"

#include "util/file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace tamsorel::import {
namespace {

std::optional<int64_t> since_epoch(const struct statx_timestamp& t) {
    // A negative second count, meaning a time before 1970, gives no value rather than a negative
    // one.
    if (t.tv_sec < 0) return std::nullopt;
    return static_cast<int64_t>(t.tv_sec);
}

Result<FileFacts> facts_of(int dir_fd, const char* path, int flags) {
    struct statx sx {};
    if (statx(dir_fd, path, AT_STATX_SYNC_AS_STAT | flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        return AppError::io_errno(errno);
    }
    // Folders are tested first so that they get their own message, ahead of the general
    // non-regular refusal.
    if (S_ISDIR(sx.stx_mode)) return AppError::invalid_input(kFolderRefused);
    if (!S_ISREG(sx.stx_mode)) return AppError::invalid_input(kNotRegularRefused);
    FileFacts facts;
    facts.identity = FileIdentity{static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor)), sx.stx_ino,
                                  sx.stx_size, static_cast<int64_t>(sx.stx_mtime.tv_sec),
                                  static_cast<int64_t>(sx.stx_mtime.tv_nsec)};
    facts.size = sx.stx_size;
    facts.modified = since_epoch(sx.stx_mtime);
    // Without STATX_BTIME in the mask, stx_btime is not meaningful, so `created` stays empty.
    if (sx.stx_mask & STATX_BTIME) facts.created = since_epoch(sx.stx_btime);
    facts.mode = static_cast<uint32_t>(sx.stx_mode);
    facts.blocks = sx.stx_blocks;
    facts.changed_sec = static_cast<int64_t>(sx.stx_ctime.tv_sec);
    facts.changed_nsec = static_cast<int64_t>(sx.stx_ctime.tv_nsec);
    return facts;
}

}  // namespace

Result<FileFacts> read_file_facts(const std::filesystem::path& path) {
    // c_str would end the path at its first NUL, so statx would look at a different path.
    if (path_has_nul(path)) return AppError::io(kNulInPath);
    return facts_of(AT_FDCWD, path.c_str(), 0);
}

// With AT_EMPTY_PATH and an empty path, statx describes `fd` itself.
Result<FileFacts> read_open_file_facts(int fd) { return facts_of(fd, "", AT_EMPTY_PATH); }

bool changed_between(const FileFacts& before, const FileFacts& after) {
    // The status change time also catches writes after which the modification time was set back.
    return before.identity != after.identity || before.size != after.size ||
           before.changed_sec != after.changed_sec || before.changed_nsec != after.changed_nsec;
}

}  // namespace tamsorel::import
