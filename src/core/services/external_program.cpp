/*
 * Starts a program the user chose on one file, as a child process through posix_spawnp. SpawnAttr
 * and FileActions own the spawn attribute and file-action objects and destroy them only when their
 * init succeeded. start_program fills both in, spawns the child and hands its pid to
 * reap_in_background, whose detached thread waits for the child so that it does not stay a zombie.
 */
#include "services/external_program.h"

#include "util/thread_name.h"
#include "util/unicode.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tamsorel {
namespace {

class SpawnAttr {
public:
    // ok_ records whether init succeeded; the destructor destroys only an initialized object, and
    // callers check ok() before use.
    SpawnAttr() { ok_ = posix_spawnattr_init(&attr_) == 0; }
    ~SpawnAttr() {
        if (ok_) posix_spawnattr_destroy(&attr_);
    }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attr_; }

private:
    posix_spawnattr_t attr_{};
    bool ok_ = false;
};

class FileActions {
public:
    FileActions() { ok_ = posix_spawn_file_actions_init(&fa_) == 0; }
    ~FileActions() {
        if (ok_) posix_spawn_file_actions_destroy(&fa_);
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &fa_; }

private:
    posix_spawn_file_actions_t fa_{};
    bool ok_ = false;
};

// The child is not watched, but it must not stay a zombie: one short-lived thread per started
// program waits for its end.
void reap_in_background(pid_t pid) {
    std::thread([pid] {
        name_this_thread("tam-open");
        int status = 0;
        // waitpid is retried only when interrupted; the child's end or any other failure ends the
        // thread, and the status is discarded.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace

Status start_program(const std::string& program, const std::filesystem::path& file) {
    // An empty program name is reported as not found, before anything is set up.
    if (program.empty()) return AppError::io_errno(ENOENT);
    if (has_nul(program) || has_nul(file.native())) return AppError::io_errno(EINVAL);
    // An absolute path can never be taken for an option of the started program.
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    if (ec) return AppError::io(ec);

    FileActions actions;
    if (!actions.ok()) return AppError::io_errno(ENOMEM);
    // Descriptors from 3 up (the database, the log, sockets) stay ours.
    if (int err = posix_spawn_file_actions_addclosefrom_np(actions.get(), 3)) return AppError::io_errno(err);

    SpawnAttr attr;
    if (!attr.ok()) return AppError::io_errno(ENOMEM);
    // The child starts with no signal blocked and every signal at its default action, whatever
    // this process blocks or ignores.
    sigset_t empty, all;
    sigemptyset(&empty);
    sigfillset(&all);
    posix_spawnattr_setsigmask(attr.get(), &empty);
    posix_spawnattr_setsigdefault(attr.get(), &all);
    posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // argv needs non-const char*, so the program name and the path are copied into strings that
    // outlive the call; argv[0] is the program text as given.
    std::string arg0 = program;
    std::string arg1 = absolute.native();
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns its error number instead of setting errno; a nonzero value means that
    // no child was started.
    if (int err = posix_spawnp(&pid, program.c_str(), actions.get(), attr.get(), argv, environ)) {
        return AppError::io_errno(err);
    }
    reap_in_background(pid);
    return {};
}

}  // namespace tamsorel
