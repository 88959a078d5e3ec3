/*
 * Forks a child that runs the work under a hook that counts arrivals at a point and sends itself
 * SIGKILL on the nth; the parent waits and checks that signal.
 */
#include "killed_child.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace tamsorel::testing {

bool killed_at(HookPoint point, int nth, const std::function<void()>& work) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return false;
    }
    if (pid == 0) {
        int reached = 0;
        ScopedHook kill(point, [&] {
            if (++reached == nth) ::raise(SIGKILL);
        });
        work();
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    EXPECT_TRUE(killed) << "the child ended without reaching the hook (status " << status << ")";
    return killed;
}

}  // namespace tamsorel::testing
