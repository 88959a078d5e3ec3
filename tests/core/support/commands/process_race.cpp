/*
 * Forks two contenders that start together and reports which one took the resource, then tallies
 * many such rounds for the library lock file. Pipes carry the coordination. Closing the start pipe
 * releases both children. Each child writes "y", or "n" plus its failure text, to its own result
 * pipe. Closing the release pipe lets both children drop what they took and exit.
 */
#include "process_race.h"

#include "command_harness.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

namespace tamsorel::testing {
namespace {

// Blocks until every writer of the pipe has closed it.
void wait_for_close(int fd) {
    // read returns 0 only once every write end is closed. Stray bytes are skipped, EINTR is
    // retried, and other errors return at once.
    char c;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n > 0 || (n < 0 && errno == EINTR)) continue;
        return;
    }
}

// This reads until end of file or a non-EINTR error and returns whatever arrived.
std::string read_all(int fd) {
    std::string text;
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return text;
        }
    }
}

// This loops over partial writes and stops silently on an error or a zero-byte write.
void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

std::array<ContenderOutcome, 2> race_two_processes(const Contender& first, const Contender& second) {
    int start[2], release[2], result[2][2];
    std::array<ContenderOutcome, 2> out;
    // If a pipe cannot be made, no child is forked and the outcomes stay default.
    if (::pipe(start) != 0 || ::pipe(release) != 0 || ::pipe(result[0]) != 0 || ::pipe(result[1]) != 0) return out;
    for (int i = 0; i < 2; ++i) {
        const pid_t pid = ::fork();
        // The child closes the write ends it does not own, so its own copies never keep a pipe
        // from reaching end of file.
        if (pid == 0) {
            ::close(start[1]);
            ::close(release[1]);
            for (int j = 0; j < 2; ++j) {
                ::close(result[j][0]);
                if (j != i) ::close(result[j][1]);
            }
            wait_for_close(start[0]);
            std::string failure;
            // The returned pointer stays alive until release, so the child keeps holding the
            // resource while the other reports.
            std::shared_ptr<void> taken = (i == 0 ? first : second)(failure);
            // For example, a failure "busy (PID 42)" is sent as "nbusy (PID 42)".
            write_all(result[i][1], failure.empty() ? "y" : "n" + failure);
            ::close(result[i][1]);
            wait_for_close(release[0]);
            taken.reset();
            ::_exit(0);
        }
        // A failed fork stores -1, which the waitpid loop skips.
        out[static_cast<std::size_t>(i)].pid = pid;
    }
    ::close(start[0]);
    ::close(release[0]);
    ::close(result[0][1]);
    ::close(result[1][1]);
    ::close(start[1]);  // both go
    // The parent has closed its copies of the write ends, so read_all ends when the child closes
    // its own. An empty report means the child wrote nothing. For "y", substr(1) leaves the
    // failure empty.
    for (int i = 0; i < 2; ++i) {
        const std::string report = read_all(result[i][0]);
        ::close(result[i][0]);
        auto& o = out[static_cast<std::size_t>(i)];
        o.won = report == "y";
        o.failure = report.empty() ? "no report" : report.substr(1);
    }
    ::close(release[1]);  // both release what they took
    // exit_code is set only for children that exited normally.
    for (auto& o : out) {
        int status = 0;
        if (o.pid > 0 && ::waitpid(o.pid, &status, 0) == o.pid && WIFEXITED(status)) o.exit_code = WEXITSTATUS(status);
    }
    return out;
}

// second is asked for a contender each round, so rounds can vary the rival.
LockRaceTally race_for_library_lock(int rounds, const std::filesystem::path& lock_file, const Contender& first,
                                    const std::function<const Contender&(int round)>& second) {
    LockRaceTally tally;
    for (int round = 0; round < rounds; ++round) {
        ++tally.rounds;
        const auto outcome = race_two_processes(first, second(round));
        auto fault = [&](const std::string& what) {
            // Only the first fault is kept, along with both failure texts.
            if (tally.first_fault.empty()) {
                tally.first_fault = "round " + std::to_string(round) + ": " + what + " (" + outcome[0].failure +
                                    " / " + outcome[1].failure + ")";
            }
        };
        // The two bools are summed, so 0 or 2 winners count as a fault.
        if (outcome[0].won + outcome[1].won == 1) {
            ++tally.one_winner;
            const auto& winner = outcome[0].won ? outcome[0] : outcome[1];
            const auto& loser = outcome[0].won ? outcome[1] : outcome[0];
            // The loser's refusal must contain "(PID n)" with the winner's pid.
            if (loser.failure.find("(PID " + std::to_string(winner.pid) + ")") != std::string::npos) {
                ++tally.winner_named;
            } else {
                fault("the refusal does not name the winner " + std::to_string(winner.pid));
            }
        } else {
            fault(std::to_string(outcome[0].won + outcome[1].won) + " winners");
        }
        if (outcome[0].exit_code == 0 && outcome[1].exit_code == 0) ++tally.clean_ends;
        std::error_code ec;
        // symlink_status counts a dangling link as present. The error_code keeps a failed check
        // from throwing.
        if (!std::filesystem::exists(std::filesystem::symlink_status(lock_file, ec))) {
            ++tally.lock_gone;
        } else {
            fault("lock file left behind");
        }
    }
    return tally;
}

// A mismatch in clean_ends has no fault text, since exit codes never call fault.
void expect_one_owner_every_round(const LockRaceTally& t, const std::string& label) {
    EXPECT_EQ(t.one_winner, t.rounds) << t.first_fault;
    EXPECT_EQ(t.winner_named, t.rounds) << t.first_fault;
    EXPECT_EQ(t.clean_ends, t.rounds);
    EXPECT_EQ(t.lock_gone, t.rounds) << t.first_fault;
    std::printf("[lock race, %s] %d rounds: one winner in %d (refusal naming it in %d), lock file gone after both in %d\n",
                label.c_str(), t.rounds, t.one_winner, t.winner_named, t.lock_gone);
}

// The harness itself is returned as the taken resource, so the library stays open until release
// destroys it.
Contender open_with_library_command(const std::filesystem::path& library) {
    return [library](std::string& failure) -> std::shared_ptr<void> {
        auto h = std::make_shared<CommandHarness>();
        Json args = Json::object();
        args["path"] = library.string();
        Reply r = h->call("library_open", args.dump());
        if (!r.ok) failure = r.json;
        return h;
    };
}

}  // namespace tamsorel::testing
