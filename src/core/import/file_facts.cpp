#include "import/file_facts.h"

#include "util/file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace tamsorel::import {
namespace {

std::optional<int64_t> since_epoch(const struct statx_timestamp& t) {
    if (t.tv_sec < 0) return std::nullopt;
    return static_cast<int64_t>(t.tv_sec);
}

}  // namespace

Result<FileFacts> read_file_facts(const std::filesystem::path& path) {
    if (path_has_nul(path)) return AppError::io(kNulInPath);
    struct statx sx {};
    if (statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        return AppError::io_errno(errno);
    }
    if (S_ISDIR(sx.stx_mode)) return AppError::invalid_input(kFolderRefused);
    if (!S_ISREG(sx.stx_mode)) return AppError::invalid_input(kNotRegularRefused);
    FileFacts facts;
    facts.identity = FileIdentity{static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor)), sx.stx_ino,
                                  sx.stx_size, static_cast<int64_t>(sx.stx_mtime.tv_sec),
                                  static_cast<int64_t>(sx.stx_mtime.tv_nsec)};
    facts.size = sx.stx_size;
    facts.modified = since_epoch(sx.stx_mtime);
    if (sx.stx_mask & STATX_BTIME) facts.created = since_epoch(sx.stx_btime);
    return facts;
}

}  // namespace tamsorel::import
