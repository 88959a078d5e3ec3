#pragma once
// Two processes that try to take the same thing at the same instant.

#include <sys/types.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tamsorel::testing {

struct ContenderOutcome {
    pid_t pid = 0;
    bool won = false;
    std::string failure;  // what the loser was told
    int exit_code = -1;
};

// Runs in a child process: tries to take the contested thing. Returns what it took (released when
// the race is over, inside the child) or sets `failure` when it was refused.
using Contender = std::function<std::shared_ptr<void>(std::string& failure)>;

// Forks two children, releases both at the same instant (a closed pipe), collects what each
// reported, then lets both release what they took and waits for them to end. Fork before any
// thread exists in the test, so that the children may use the whole core.
std::array<ContenderOutcome, 2> race_two_processes(const Contender& first, const Contender& second);
inline std::array<ContenderOutcome, 2> race_two_processes(const Contender& contender) {
    return race_two_processes(contender, contender);
}

// What many races for one library's lock showed.
struct LockRaceTally {
    int rounds = 0;
    int one_winner = 0;    // rounds in which exactly one process got the library
    int winner_named = 0;  // ... and the other was refused with the winner's process id
    int clean_ends = 0;    // rounds in which both processes ended normally
    int lock_gone = 0;     // rounds after which the lock file was gone
    std::string first_fault;  // what went wrong first, for the failure message
};

// Races `first` against `second(round)` for `rounds` rounds over the library whose lock file is
// `lock_file`, and tallies the outcomes.
LockRaceTally race_for_library_lock(int rounds, const std::filesystem::path& lock_file, const Contender& first,
                                    const std::function<const Contender&(int round)>& second);

// Expects every round to have had one winner, named in the loser's refusal, both processes to
// have ended normally and the lock file to be gone; prints the figures under `label`.
void expect_one_owner_every_round(const LockRaceTally& tally, const std::string& label);

// Opens the library through the library_open command of a fresh harness in the calling process.
Contender open_with_library_command(const std::filesystem::path& library);

}  // namespace tamsorel::testing
