#pragma once
// A process that runs until it is killed under a name of the tests' choosing: the stand-in for
// another process of this program (a lock's live owner), which a lock counts only when its
// executable or the first word of its command line has this program's name.

#include <string>
#include <sys/types.h>

namespace tamsorel::testing {

// Sleeps from `exe` (default: the system's sleep) with `argv0` as its first argument; pid is -1
// when it could not be started. It has run its exec once the constructor returns (a pipe closed
// on exec tells), so /proc already shows the program it runs. Killed and reaped on destruction.
class Sleeper {
public:
    explicit Sleeper(const std::string& argv0, const std::string& exe = sleep_program());
    ~Sleeper();
    Sleeper(const Sleeper&) = delete;
    Sleeper& operator=(const Sleeper&) = delete;

    // The system's sleep program.
    static std::string sleep_program();

    pid_t pid = -1;
};

// A child process that holds an exclusive flock on the file at `path` (made when absent) and
// wrote its own id into it, as a running program holding a library does; pid is -1 when it could
// not. It holds the lock once the constructor returns. Killed and reaped on destruction.
class LockFileHolder {
public:
    explicit LockFileHolder(const std::string& path);
    ~LockFileHolder();
    LockFileHolder(const LockFileHolder&) = delete;
    LockFileHolder& operator=(const LockFileHolder&) = delete;

    pid_t pid = -1;
};

}  // namespace tamsorel::testing
