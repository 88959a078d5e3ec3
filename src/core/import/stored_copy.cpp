#include "import/stored_copy.h"

#include "import/file_copy.h"
#include "util/file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamsorel::import {
namespace {

int write_content(const SourceFile& source, int out) {
    if (source.content) return write_bytes(out, source.content.data(), source.content.size());
    struct stat st {};
    st.st_size = static_cast<off_t>(source.facts.size);
    st.st_blocks = static_cast<blkcnt_t>(source.facts.blocks);
    // The hash read the descriptor by offset, so it still stands at the start.
    return copy_file_content(source.fd.get(), out, st);
}

}  // namespace

Result<UniqueFd> write_stored_copy(const SourceFile& source, int folder_fd, const std::string& name,
                                   int64_t modified_at) {
    if (path_has_nul(name)) return AppError::io(kNulInPath);
    UniqueFd out(::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) return AppError::io_errno(errno);
    int err = write_content(source, out.get());
    if (err == 0 && ::fchmod(out.get(), source.facts.mode & 0777) != 0) err = errno;
    if (err != 0) {
        out.close();
        ::unlinkat(folder_fd, name.c_str(), 0);
        return AppError::io_errno(err);
    }
    // The item's time, which the next refresh compares with the file's; the access time is left
    // as the creation made it. A failure leaves the time of the write.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(modified_at), 0}};
    (void)::futimens(out.get(), times);
    return out;
}

void CopyTask::run() noexcept {
    try {
        Result<UniqueFd> written = write_stored_copy(source_, folder_.get(), name_, modified_at_);
        if (written.ok()) copy_ = std::move(written).value();
        else result_ = std::move(written).error();
    } catch (...) {
        result_ = AppError::io_errno(ENOMEM);
    }
    source_ = SourceFile();
    folder_ = UniqueFd();
}

Status CopyTask::close_copy() {
    // The copy is not synced: its source is still where the user has it, and the integrity check
    // finds a stored file that a crash left short, so a wait for the disk here would buy little
    // for what it costs a batch (several times the copy itself on a disk).
    if (copy_.close() != 0) return AppError::io_errno(errno);  // a delayed write error shows here
    return ok_status();
}

}  // namespace tamsorel::import
