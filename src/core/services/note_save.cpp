#include "services/note_save.h"

#include "util/fault_injection.h"
#include "util/file_io.h"
#include "util/unique_fd.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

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

// renameat2 of one entry of the folder to another name with `flags` (RENAME_EXCHANGE,
// RENAME_NOREPLACE): 0 or the errno value, EINVAL where the file system's rename takes no flags.
int rename_with(const StoredFolder& folder, const std::string& from, const std::string& to, unsigned flags) {
    if (int injected = injected_errno(FaultPoint::SaveRenameFlags)) return injected;
    return ::renameat2(folder.fd(), from.c_str(), folder.fd(), to.c_str(), flags) == 0 ? 0 : errno;
}

// Whether a rename failed because the file system's rename takes no flags.
bool flags_unsupported(int err) { return err == EINVAL || err == ENOSYS; }

// Whether the save file (open as `save_fd`, its status `save_st`) is the entry `name`, still
// holding `content`.
bool is_untouched_save(const StoredFolder& folder, const std::string& name, int save_fd, const struct stat& save_st,
                       std::string_view content) {
    if (!is_entry(folder, name, save_st)) return false;
    Result<bool> same = holds(save_fd, content);
    return same.ok() && same.value();
}

// The save file open for reading, and its status, for the checks after the names change.
Result<std::pair<UniqueFd, struct stat>> open_save(const StoredFolder& folder, const std::string& temp) {
    UniqueFd save = open_beneath(folder.fd(), temp, O_RDONLY);
    if (save.get() < 0) return AppError::io_errno(errno);
    struct stat st {};
    if (::fstat(save.get(), &st) != 0) return AppError::io_errno(errno);
    return std::pair<UniqueFd, struct stat>(std::move(save), st);
}

// For a file system without RENAME_EXCHANGE: the old file gets a second name of its own first,
// then the save is renamed onto the note. Where the file system has no hard links either, the
// old text cannot be kept (as a plain rename never kept it); any other failure to link stops the
// save before anything changed.
Result<Replacement> rename_keeping_link(const StoredFolder& folder, const std::string& temp, const std::string& name,
                                        UniqueFd save, const struct stat& save_st, std::string_view content) {
    std::string keep = new_save_file_name();
    Replacement::Kept kept = Replacement::Kept::Linked;
    if (::linkat(folder.fd(), name.c_str(), folder.fd(), keep.c_str(), 0) != 0) {
        const int err = errno;
        if (err == ENOENT) {
            kept = Replacement::Kept::Nothing;
        } else if (err == EPERM || err == EOPNOTSUPP || err == EMLINK) {
            kept = Replacement::Kept::Lost;
        } else {
            return AppError::io_errno(err);
        }
        keep.clear();
    }
    if (::renameat(folder.fd(), temp.c_str(), folder.fd(), name.c_str()) != 0) {
        const int err = errno;
        if (!keep.empty()) ::unlinkat(folder.fd(), keep.c_str(), 0);
        return AppError::io_errno(err);
    }
    return Replacement(folder, name, std::move(keep), kept, std::move(save), save_st, content);
}

// The note was gone at the last look: the save takes its place unless a new file came meanwhile
// (`replace_newcomer` false: refused as ChangedOutside; true: replaced, keeping it aside).
Result<Replacement> put_in_place_of_nothing(const StoredFolder& folder, const std::string& temp,
                                            const std::string& name, UniqueFd save, const struct stat& save_st,
                                            std::string_view content, bool replace_newcomer) {
    const int err = rename_with(folder, temp, name, RENAME_NOREPLACE);
    if (err == 0) return Replacement(folder, name, "", Replacement::Kept::Nothing, std::move(save), save_st, content);
    if (err == EEXIST && !replace_newcomer) {
        ::unlinkat(folder.fd(), temp.c_str(), 0);
        return changed_outside();
    }
    if (err == EEXIST || flags_unsupported(err)) {
        return rename_keeping_link(folder, temp, name, std::move(save), save_st, content);
    }
    return AppError::io_errno(err);
}

// The save stood in the note's place (after an exchange) but must not stay: it displaced a text
// the editor never read, or its rows were refused. The names are exchanged back. Should a newer
// file have replaced the save meanwhile (or been written into it), that one is the other
// program's latest and goes back in place instead; the older text then left at `temp` was
// superseded by the other program itself.
void undo_exchange(const StoredFolder& folder, const std::string& temp, const std::string& name, int save_fd,
                   const struct stat& save_st, std::string_view content) {
    if (::renameat2(folder.fd(), temp.c_str(), folder.fd(), name.c_str(), RENAME_EXCHANGE) != 0) {
        // Nothing is removed: the displaced text stays on disk in the save file's name.
        return;
    }
    const bool save_back = is_untouched_save(folder, temp, save_fd, save_st, content);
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
Result<Replacement> replace_if_unchanged(const StoredFolder& folder, const std::string& temp, const std::string& name,
                                         std::string_view base, std::string_view content) {
    TAM_ASSIGN(auto opened, open_save(folder, temp));
    auto& [save, save_st] = opened;

    run_test_hook(HookPoint::SaveBeforeLastLook);
    UniqueFd looked = open_beneath(folder.fd(), name, O_RDONLY | O_NONBLOCK);
    if (looked.get() < 0) {
        if (errno == ENOENT) return put_in_place_of_nothing(folder, temp, name, std::move(save), save_st, content, false);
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
    if (const int err = rename_with(folder, temp, name, RENAME_EXCHANGE)) {
        // Without the exchange the last look leaves the gap between it and the rename.
        if (flags_unsupported(err)) {
            return rename_keeping_link(folder, temp, name, std::move(save), save_st, content);
        }
        if (err == ENOENT) {  // removed after the look
            return put_in_place_of_nothing(folder, temp, name, std::move(save), save_st, content, false);
        }
        return AppError::io_errno(err);
    }
    // What the exchange displaced now bears the save file's name.
    Result<bool> still = holds(looked.get(), base);
    if (is_entry(folder, temp, looked_st) && still.ok() && still.value()) {
        return Replacement(folder, name, temp, Replacement::Kept::Exchanged, std::move(save), save_st, content);
    }
    undo_exchange(folder, temp, name, save.get(), save_st, content);
    return changed_outside();
}

Result<Replacement> replace_keeping_old(const StoredFolder& folder, const std::string& temp, const std::string& name,
                                        std::string_view content) {
    TAM_ASSIGN(auto opened, open_save(folder, temp));
    auto& [save, save_st] = opened;
    // Only a regular file is exchanged: anything else there is replaced as a plain rename would
    // (a folder refuses it), so no folder or link ever ends up under the save file's name.
    struct stat there {};
    if (::fstatat(folder.fd(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(there.st_mode)) {
        return rename_keeping_link(folder, temp, name, std::move(save), save_st, content);
    }
    const int err = rename_with(folder, temp, name, RENAME_EXCHANGE);
    if (err == 0) return Replacement(folder, name, temp, Replacement::Kept::Exchanged, std::move(save), save_st, content);
    if (err == ENOENT) return put_in_place_of_nothing(folder, temp, name, std::move(save), save_st, content, true);
    if (flags_unsupported(err)) return rename_keeping_link(folder, temp, name, std::move(save), save_st, content);
    return AppError::io_errno(err);
}

std::string new_save_file_name() {
    static std::atomic<uint64_t> counter{0};
    return std::string(kSaveTempPrefix) + "-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1, std::memory_order_relaxed) + 1) + ".tmp";
}

Replacement::Replacement(const StoredFolder& folder, std::string name, std::string kept_name, Kept kept,
                         UniqueFd save, const struct stat& save_st, std::string_view content)
    : folder_(&folder),
      name_(std::move(name)),
      kept_name_(std::move(kept_name)),
      kept_(kept),
      save_(std::move(save)),
      save_st_(save_st),
      content_(content) {}

Replacement::Replacement(Replacement&& other) noexcept
    : folder_(other.folder_),
      name_(std::move(other.name_)),
      kept_name_(std::move(other.kept_name_)),
      kept_(other.kept_),
      save_(std::move(other.save_)),
      save_st_(other.save_st_),
      content_(other.content_),
      settled_(other.settled_) {
    other.settled_ = true;
}

void Replacement::settle(bool recorded) {
    if (settled_) return;
    settled_ = true;
    if (!recorded) {
        put_back();
    } else if (!kept_name_.empty()) {
        ::unlinkat(folder_->fd(), kept_name_.c_str(), 0);
    }
}

bool Replacement::save_in_place() const {
    return is_untouched_save(*folder_, name_, save_.get(), save_st_, content_);
}

void Replacement::put_back() {
    const int at = folder_->fd();
    switch (kept_) {
    case Kept::Exchanged:
        undo_exchange(*folder_, kept_name_, name_, save_.get(), save_st_, content_);
        return;
    case Kept::Linked:
        // One rename puts the old file back over the save; a newer file stays, the old text goes.
        if (!save_in_place() || ::renameat(at, kept_name_.c_str(), at, name_.c_str()) != 0) {
            ::unlinkat(at, kept_name_.c_str(), 0);
        }
        return;
    case Kept::Nothing: {
        // The note was gone before: the save goes again. It is moved aside first and looked at
        // there, so a file another program put in its place meanwhile is never the one removed.
        // Where the rename takes no flags, the look and the removal leave a gap between them.
        if (!save_in_place()) return;
        const std::string aside = new_save_file_name();
        if (const int err = rename_with(*folder_, name_, aside, RENAME_NOREPLACE)) {
            if (flags_unsupported(err)) ::unlinkat(at, name_.c_str(), 0);
            return;
        }
        if (is_untouched_save(*folder_, aside, save_.get(), save_st_, content_)) {
            ::unlinkat(at, aside.c_str(), 0);
        } else {
            (void)rename_with(*folder_, aside, name_, RENAME_NOREPLACE);
        }
        return;
    }
    case Kept::Lost:
        return;
    }
}

}  // namespace tamsorel
