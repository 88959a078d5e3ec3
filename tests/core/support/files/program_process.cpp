#include "program_process.h"

#include <csignal>
#include <fcntl.h>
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

}  // namespace tamsorel::testing
