#include "services/note_save.h"

#include "util/fault_injection.h"
#include "util/file_io.h"
#include "util/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamsorel {

const char* const kChangedOutsideText =
    "ファイルが他のプログラムで変更されています。エディタの内容はまだ保存されていません";

namespace {

AppError changed_outside() { return AppError::changed_outside(kChangedOutsideText); }

// Whether the open regular file holds exactly `text`, read from its start. Its status goes to
// `seen` when asked for.
Result<bool> holds(int fd, std::string_view text, struct stat* seen = nullptr) {
    struct stat own {};
    struct stat& st = seen ? *seen : own;
    if (::fstat(fd, &st) != 0) return AppError::io_errno(errno);
    if (!S_ISREG(st.st_mode)) return AppError::io(std::string(kNotRegularFileText));
    // A file of another size cannot hold `text`: no need to read it.
    if (static_cast<uint64_t>(st.st_size) != text.size()) return false;
    if (::lseek(fd, 0, SEEK_SET) != 0) return AppError::io_errno(errno);
    TAM_ASSIGN(std::string now, read_open_file(fd));
    return now == text;
}

// Whether the entry `name` of `folder` is the file `st` describes (the same inode).
bool is_entry(const StoredFolder& folder, const std::string& name, const struct stat& st) {
    struct stat now {};
    return ::fstatat(folder.fd(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
           now.st_ino == st.st_ino;
}

// The save replaces the note outright: for a file system without RENAME_EXCHANGE the last look
// leaves the gap between it and this rename.
Status plain_rename(const StoredFolder& folder, const std::string& temp, const std::string& name) {
    if (::renameat(folder.fd(), temp.c_str(), folder.fd(), name.c_str()) != 0) return AppError::io_errno(errno);
    return ok_status();
}

// The note was gone at the last look: the save takes its place unless a new file came meanwhile.
Status put_in_place_of_nothing(const StoredFolder& folder, const std::string& temp, const std::string& name) {
    if (::renameat2(folder.fd(), temp.c_str(), folder.fd(), name.c_str(), RENAME_NOREPLACE) == 0) return ok_status();
    const int err = errno;
    if (err == EEXIST) {
        ::unlinkat(folder.fd(), temp.c_str(), 0);
        return changed_outside();
    }
    if (err == EINVAL || err == ENOSYS) return plain_rename(folder, temp, name);
    return AppError::io_errno(err);
}

// The save stood in the note's place for a moment but displaced a text the editor never read:
// the names are exchanged back. Should a newer file have replaced the save meanwhile (or been
// written into it), that one is the other program's latest and goes back in place instead; the
// older text then left at `temp` was superseded by the other program itself.
void undo_exchange(const StoredFolder& folder, const std::string& temp, const std::string& name,
                   int save_fd, const struct stat& save_st, std::string_view content) {
    if (::renameat2(folder.fd(), temp.c_str(), folder.fd(), name.c_str(), RENAME_EXCHANGE) != 0) {
        // Nothing is removed: the displaced text stays on disk in the save file's name.
        return;
    }
    Result<bool> untouched = holds(save_fd, content);
    const bool save_back = is_entry(folder, temp, save_st) && untouched.ok() && untouched.value();
    if (!save_back && ::renameat2(folder.fd(), temp.c_str(), folder.fd(), name.c_str(), RENAME_EXCHANGE) != 0) return;
    ::unlinkat(folder.fd(), temp.c_str(), 0);
}

}  // namespace

int write_new_file(const StoredFolder& folder, const std::string& name, std::string_view data, int64_t mtime,
                   WriteFaults faults) {
    UniqueFd fd(::openat(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd.get() < 0) return errno;
    int err = injected_errno(faults.write);
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0 && err == 0) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0) {
            if (errno != EINTR) err = errno;
            continue;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (err == 0) err = injected_errno(faults.sync);
    if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
    if (err == 0) {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), 0}};
        if (::futimens(fd.get(), times) != 0) err = errno;
    }
    if (fd.close() != 0 && err == 0) err = errno;
    return err;
}

Status check_unchanged(const StoredFolder& folder, const std::string& name, std::string_view base) {
    UniqueFd fd = open_beneath(folder.fd(), name, O_RDONLY | O_NONBLOCK);
    if (fd.get() < 0) {
        if (errno == ENOENT) return ok_status();  // gone: nothing there to lose
        return stored_open_error(errno);
    }
    TAM_ASSIGN(bool same, holds(fd.get(), base));
    if (!same) return changed_outside();
    return ok_status();
}

// The last look comes after the slow write and flush of the save file, right before the names
// change, and the change itself is an exchange that is checked: the save file and the note swap
// names atomically, and what was displaced must be the very file looked at, still holding `base`.
// So a rename onto the note, or a write into it, landing after the look is caught, even one
// whose system call began before the look. A reader sees the old text or the new one, never a
// missing file; only when a change is caught may it see the editor's text for the moment until
// the exchange is undone. What remains: a program that keeps the old file open and writes into it
// after the check writes into a file that is no longer the note; no rename can stop that.
Status replace_if_unchanged(const StoredFolder& folder, const std::string& temp, const std::string& name,
                            std::string_view base, std::string_view content) {
    UniqueFd save = open_beneath(folder.fd(), temp, O_RDONLY);
    if (save.get() < 0) return AppError::io_errno(errno);
    struct stat save_st {};
    if (::fstat(save.get(), &save_st) != 0) return AppError::io_errno(errno);

    run_test_hook(HookPoint::SaveBeforeLastLook);
    UniqueFd looked = open_beneath(folder.fd(), name, O_RDONLY | O_NONBLOCK);
    if (looked.get() < 0) {
        if (errno == ENOENT) return put_in_place_of_nothing(folder, temp, name);
        const int err = errno;
        ::unlinkat(folder.fd(), temp.c_str(), 0);
        return stored_open_error(err);
    }
    struct stat looked_st {};
    Result<bool> same = holds(looked.get(), base, &looked_st);
    if (!same.ok() || !same.value()) {
        ::unlinkat(folder.fd(), temp.c_str(), 0);
        if (!same.ok()) return std::move(same).error();
        return changed_outside();
    }

    run_test_hook(HookPoint::SaveBeforeRename);
    if (::renameat2(folder.fd(), temp.c_str(), folder.fd(), name.c_str(), RENAME_EXCHANGE) != 0) {
        const int err = errno;
        if (err == EINVAL || err == ENOSYS) return plain_rename(folder, temp, name);
        if (err == ENOENT) return put_in_place_of_nothing(folder, temp, name);  // removed after the look
        return AppError::io_errno(err);
    }
    // What the exchange displaced now bears the save file's name.
    Result<bool> still = holds(looked.get(), base);
    if (is_entry(folder, temp, looked_st) && still.ok() && still.value()) {
        ::unlinkat(folder.fd(), temp.c_str(), 0);
        return ok_status();
    }
    undo_exchange(folder, temp, name, save.get(), save_st, content);
    return changed_outside();
}

}  // namespace tamsorel
