/*
 * Starts child processes that stay alive until their owner's destructor kills them with SIGKILL
 * and reaps them. Sleeper execs a sleep program under a chosen argv[0] and learns whether the exec
 * worked from a close-on-exec pipe: a successful exec closes the write end unwritten, so the
 * parent reads end of file, while a failed exec writes one byte. LockFileHolder's child takes an
 * exclusive flock, writes its pid into the file, reports 'y' or 'n' over a pipe and then pauses
 * forever. pid stays -1 on any failure, and each destructor checks it.
 */
#include "program_process.h"

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tamsorel::testing {

std::string Sleeper::sleep_program() {
    for (const char* path : {"/usr/bin/sleep", "/bin/sleep"}) {
        if (::access(path, X_OK) == 0) return path;
    }
    return "sleep";
}

Sleeper::Sleeper(const std::string& argv0, const std::string& exe) {
    int exec_done[2];
    if (::pipe2(exec_done, O_CLOEXEC) != 0) return;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(exec_done[0]);
        ::execl(exe.c_str(), argv0.c_str(), "infinity", static_cast<char*>(nullptr));
        const char failed = 1;
        (void)!::write(exec_done[1], &failed, 1);
        ::_exit(127);
    }
    ::close(exec_done[1]);
    char failed = 0;
    // read returns 0 only once every write end is closed, which is why the parent closed its copy
    // first. A failed fork (child -1) counts as not started.
    const bool started = child > 0 && ::read(exec_done[0], &failed, 1) == 0;
    ::close(exec_done[0]);
    if (started) {
        pid = child;
    } else if (child > 0) {
        ::waitpid(child, nullptr, 0);
    }
}

Sleeper::~Sleeper() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

LockFileHolder::LockFileHolder(const std::string& path) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        const std::string id = std::to_string(::getpid());
        // The file is truncated before the write so that a longer leftover id does not trail the
        // new one: an old 12345 overwritten by 987 would otherwise read 98745.
        const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::ftruncate(fd, 0) == 0 &&
                          ::pwrite(fd, id.data(), id.size(), 0) == static_cast<ssize_t>(id.size());
        const char ok = held ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        for (;;) ::pause();  // hold it until killed
    }
    ::close(ready[1]);
    char ok = 0;
    // Any answer but 'y' counts as failure, and so does a pipe closed by a child that died; the
    // child is then killed and reaped.
    const bool held = child > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
    if (held) {
        pid = child;
    } else if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

LockFileHolder::~LockFileHolder() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace tamsorel::testing
