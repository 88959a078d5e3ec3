#pragma once
// Waits that fail a test instead of hanging it: another program run to its end within a time,
// and a watchdog over a call of this process that might never answer.

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tamsorel::testing {

struct ProgramRun {
    bool started = false;
    bool ended_in_time = false;  // false: it was killed when the time ran out
    int exit_code = -1;          // -1 when it did not exit by itself
    std::string output;          // its standard output and standard error, as they came
};

// Runs `argv` (argv[0] the program's path) with `env` added to this process's environment, and
// waits for its end, at most `limit`; a program still running then is killed.
ProgramRun run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                       std::chrono::seconds limit);

// Ends the whole test program with a message on standard error when it is not dismissed within
// `limit`: a call that hangs then fails its test rather than stopping the run.
class Watchdog {
public:
    Watchdog(std::string what, std::chrono::seconds limit);
    ~Watchdog();  // dismisses it
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable dismissed_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace tamsorel::testing
