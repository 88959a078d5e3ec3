/*
 * Runs another program against a deadline, and keeps a thread that ends the test program when a
 * call hangs. run_program spawns the program with its standard output and standard error on one
 * pipe and reads that pipe until it closes or the time runs out. It then waits for the process
 * within what is left of the same deadline, kills it when either wait fell short, and always reaps
 * it. Watchdog's thread sleeps on a condition variable until the destructor sets done_, or ends
 * the process first.
 */
#include "bounded_wait.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tamsorel::testing {

ProgramRun run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                       std::chrono::seconds limit) {
    ProgramRun run;
    int out[2];
    // With O_CLOEXEC the pipe's own ends close in the child at exec, while the copies made onto
    // descriptors 1 and 2 stay open.
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // An inherited entry whose name `env` also sets is dropped, so `env` overrides it; an
        // entry without '=' is compared whole.
        if (!env.contains(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
    }
    for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
    std::vector<char*> args, envp;
    std::vector<std::string> argv_text = argv;
    for (std::string& a : argv_text) args.push_back(a.data());
    args.push_back(nullptr);
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return run;
    }
    run.started = true;

    // Its output is read until the pipe closes (its end) or the time runs out.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // A timeout or poll error leaves ended_in_time false, so the program is killed below.
        if (ready <= 0) break;
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            run.ended_in_time = true;
            break;
        }
        run.output.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    // A program that closed its output but goes on running is not waited for either.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // The pipe can close before the process exits; its pidfd turns readable at exit, polled for
    // the time left, never below zero.
    if (run.ended_in_time && pidfd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{pidfd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) run.ended_in_time = false;
    }
    if (pidfd >= 0) ::close(pidfd);
    if (!run.ended_in_time) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (run.ended_in_time && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    return run;
}

Watchdog::Watchdog(std::string what, std::chrono::seconds limit)
    : thread_([this, what = std::move(what), limit] {
          std::unique_lock lock(mutex_);
          if (dismissed_.wait_for(lock, limit, [this] { return done_; })) return;
          std::fprintf(stderr, "watchdog: %s did not answer within %lld s\n", what.c_str(),
                       static_cast<long long>(limit.count()));
          std::fflush(stderr);
          std::_Exit(1);
      }) {}

Watchdog::~Watchdog() {
    {
        std::lock_guard lock(mutex_);
        // done_ is set under the mutex, so the thread cannot test it and then miss the
        // notification.
        done_ = true;
    }
    dismissed_.notify_all();
    thread_.join();
}

}  // namespace tamsorel::testing
