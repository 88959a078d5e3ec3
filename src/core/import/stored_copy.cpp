#include "import/stored_copy.h"

#include "import/file_copy.h"
#include "util/fault_injection.h"
#include "util/file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamsorel::import {
namespace {

// The bytes read: those held, or the streamed file's first `size` bytes from its descriptor, which
// are the bytes its hash was read from as long as the file's status has not moved since.
Status write_content(const SourceFile& source, int out, const std::string& name) {
    if (source.content) {
        if (int err = write_bytes(out, source.content.data(), source.content.size(), 0)) return AppError::io_errno(err);
        return ok_status();
    }
    run_test_hook(HookPoint::ImportStoredCopy);
    struct stat st {};
    st.st_size = static_cast<off_t>(source.size);
    st.st_blocks = static_cast<blkcnt_t>(source.facts.blocks);
    uint64_t reached = 0;
    if (int err = copy_file_content(source.fd.get(), out, st, &reached)) return AppError::io_errno(err);
    Result<FileFacts> now = read_open_file_facts(source.fd.get());
    if (!now.ok() || reached != source.size || changed_between(source.facts, *now)) return changed_while_read(name);
    return ok_status();
}

}  // namespace

Result<UniqueFd> write_stored_copy(const SourceFile& source, int folder_fd, const std::string& name,
                                   int64_t modified_at) {
    if (path_has_nul(name)) return AppError::io(kNulInPath);
    UniqueFd out(::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0) return AppError::io_errno(errno);
    Status written = write_content(source, out.get(), name);
    if (written.ok() && ::fchmod(out.get(), source.facts.mode & 0777) != 0) written = AppError::io_errno(errno);
    if (!written.ok()) {
        out.close();
        ::unlinkat(folder_fd, name.c_str(), 0);
        return written.error();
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
