// Libraries shared between processes: the lock file keeps a second process out while the first
// has the library open, and a library made in one process opens in the next.

#include "command_harness.h"
#include "temp_dir.h"
#include "test_files.h"

#include "library/library.h"
#include "process_race.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

namespace tamsorel::testing {
namespace {
namespace fs = std::filesystem;

// Runs a command in a child process's own application, on the given folders; true on success.
bool child_call(App& app, const std::string& name, const std::string& args) {
    std::promise<Reply> promise;
    auto future = promise.get_future();
    program_dispatcher().handle(app, CommandRequest{name, Payload{args, false}, [&](Reply r) { promise.set_value(std::move(r)); }});
    return future.get().ok;
}

// A new library, created and closed again in this process.
fs::path make_closed_library(const fs::path& lib) {
    CommandHarness maker;
    maker.ok("library_create", path_args(lib));
    maker.ok("library_close");
    return lib;
}

int wait_child(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Forks before any thread of this test exists, so the child may use the whole core.
TEST(LibraryProcesses, CreatedInOneProcessOpensInTheNext) {
    TempDir shared;
    const fs::path config = shared / "config";
    const fs::path lib = shared / "Shared.tamsorel";

    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int code = 1;
        {
            RecordingHost host(config, shared / "child-logs");
            AppState state;
            Runtime runtime(1);
            ThumbnailWorkers thumbnails(1);
            App app{host, state, runtime, thumbnails};
            if (child_call(app, "library_create", path_args(lib)) && child_call(app, "library_close", "{}")) code = 0;
            runtime.wait_idle();
        }
        ::_exit(code);
    }
    ASSERT_EQ(wait_child(pid), 0);
    EXPECT_FALSE(fs::exists(lib / ".lock"));

    RecordingHost host(config, shared / "logs");
    AppState state;
    Runtime runtime(2);
    ThumbnailWorkers thumbnails(1);
    App app{host, state, runtime, thumbnails};
    ASSERT_TRUE(child_call(app, "library_open", path_args(lib)));
    runtime.wait_idle();
    EXPECT_EQ(read_file(lib / ".lock"), std::to_string(::getpid()));
    std::promise<Reply> promise;
    auto future = promise.get_future();
    program_dispatcher().handle(app, {"library_recent", Payload{}, [&](Reply r) { promise.set_value(std::move(r)); }});
    Json recent = Json::parse(future.get().json);
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0]["path"], lib.string());
    EXPECT_EQ(recent[0]["name"], "Shared");
    std::lock_guard lock(state.library_mutex);
    state.library.reset();
}

TEST(LibraryProcesses, AnotherProcessHoldingTheLibraryKeepsUsOut) {
    TempDir shared;
    const fs::path lib = make_closed_library(shared / "Held.tamsorel");

    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        auto opened = open_library(lib);
        char c = opened.ok() ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(release[0], &c, 1);  // hold the library until the parent is done
        int code = opened.ok() ? 0 : 1;
        if (opened.ok()) close_library(std::move(opened).value());
        ::_exit(code);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');

    {
        CommandHarness h;
        Json e = h.err("library_open", path_args(lib));
        EXPECT_EQ(e["code"], "library");
        EXPECT_EQ(e["message"], "このライブラリは別のプロセス (PID " + std::to_string(pid) +
                                    ") が開いています。クラウド同期越しの同時アクセスはサポートされません");
        EXPECT_EQ(read_file(lib / ".lock"), std::to_string(pid));

        ::close(release[1]);
        ASSERT_EQ(wait_child(pid), 0);
        EXPECT_FALSE(fs::exists(lib / ".lock"));
        h.ok("library_open", path_args(lib));
        EXPECT_EQ(read_file(lib / ".lock"), std::to_string(::getpid()));
    }
    ::close(ready[0]);
}

// Two copies of the program opening one library at the same moment: one gets it, the other is
// told who has it, and the lock file goes with the winner.
TEST(LibraryProcesses, OpeningAtTheSameMomentHasExactlyOneWinner) {
    TempDir shared;
    const fs::path lib = make_closed_library(shared / "Race.tamsorel");
    const Contender app = open_with_library_command(lib);
    const LockRaceTally t = race_for_library_lock(200, lib / ".lock", app, [&](int) -> const Contender& { return app; });
    expect_one_owner_every_round(t, "program against program");
}

}  // namespace
}  // namespace tamsorel::testing
