// A library stays its owner's for as long as the owner runs, whatever happens to its lock file.
// While the program imports, the lock file is deleted or replaced (as a clean-up script or a sync
// tool may do) and two other programs try the library: the migration tool, and the program's own
// open (library_open, with its opening clean-up of the folders an import left uncommitted) in a
// process of its own. Both are refused naming the owner, and every item the import answered
// keeps its stored file.

#include "bounded_wait.h"
#include "command_harness.h"
#include "library_builder.h"

#include "util/fault_injection.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tamsorel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kOpenerEnv = "TAMSOREL_TEST_OPEN_LIBRARY";
constexpr const char* kOpenerTest = "SecondProgram.DISABLED_OpensTheLibraryNamedInItsEnvironment";

// The program's open in a process of its own: this test program started again on this one test,
// which opens the library its environment names with library_open and writes the reply.
TEST(SecondProgram, DISABLED_OpensTheLibraryNamedInItsEnvironment) {
    const char* path = std::getenv(kOpenerEnv);
    if (!path) GTEST_SKIP() << "run by the tests below only";
    CommandHarness h;
    const Reply reply = h.call("library_open", path_args(path));
    std::cout << "reply " << (reply.ok ? "ok " : "error ") << reply.json << std::endl;
}

struct SecondTries {
    ProgramRun tool;    // tamsorel-migrate on the library
    ProgramRun opener;  // library_open in another process
};

SecondTries try_from_other_programs(const fs::path& eagle, const fs::path& library) {
    SecondTries tries;
    tries.tool = run_program({std::string(TAMSOREL_BIN_DIR) + "/tamsorel-migrate", eagle.string(), library.string()},
                             {}, 60s);
    tries.opener = run_program({fs::read_symlink("/proc/self/exe").string(), std::string("--gtest_filter=") + kOpenerTest,
                                "--gtest_also_run_disabled_tests"},
                               {{kOpenerEnv, library.string()}}, 60s);
    return tries;
}

std::string refusal_of_this_process() {
    return "このライブラリは別のプロセス (PID " + std::to_string(::getpid()) +
           ") が開いています。クラウド同期越しの同時アクセスはサポートされません";
}

pid_t ended_process() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

TEST(SecondProgram, IsRefusedDuringAnImportWhateverHappensToTheLockFile) {
    struct Case {
        const char* name;
        int files;
        std::function<void(const fs::path& lock)> tamper;
    };
    const Case cases[] = {
        {"deleted", 3000, [](const fs::path& lock) { fs::remove(lock); }},
        {"replaced by one naming a process that ended", 300,
         [](const fs::path& lock) {
             write_file(lock.parent_path() / "other", std::to_string(ended_process()));
             fs::rename(lock.parent_path() / "other", lock);
         }},
        {"replaced by a FIFO", 300,
         [](const fs::path& lock) {
             fs::remove(lock);
             ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandHarness h;
        const fs::path eagle = h.dir / "Old.library";
        fs::create_directories(eagle / "images");
        const fs::path root = h.dir / "Lib.tamsorel";
        h.ok("library_create", path_args(root));
        Json paths = Json::array();
        for (int i = 0; i < c.files; ++i) {
            const fs::path source = h.dir / "src" / ("file " + std::to_string(i) + ".txt");
            write_file(source, "content " + std::to_string(i));
            paths.push_back(source.string());
        }

        // The first batch's copies are made and synced, their rows not committed yet.
        std::optional<SecondTries> tries;
        const ScopedHook during_import(HookPoint::BatchBeforeCommit, [&] {
            if (tries) return;
            c.tamper(root / ".lock");
            tries = try_from_other_programs(eagle, root);
        });
        Json args = Json::object();
        args["paths"] = paths;
        const Json report = h.ok("items_import", args.dump());
        h.wait_idle();

        ASSERT_TRUE(tries);
        EXPECT_TRUE(tries->tool.ended_in_time) << tries->tool.output;
        EXPECT_EQ(tries->tool.exit_code, 1) << tries->tool.output;
        EXPECT_NE(tries->tool.output.find(refusal_of_this_process()), std::string::npos) << tries->tool.output;
        EXPECT_TRUE(tries->opener.ended_in_time) << tries->opener.output;
        EXPECT_NE(tries->opener.output.find("reply error"), std::string::npos) << tries->opener.output;
        EXPECT_NE(tries->opener.output.find(refusal_of_this_process()), std::string::npos) << tries->opener.output;

        EXPECT_EQ(report["imported"].size(), static_cast<std::size_t>(c.files));
        EXPECT_EQ(report["skipped"], Json::array());
        EXPECT_EQ(count_rows(h.library(), "SELECT COUNT(*) FROM items"), c.files);
        // Every row keeps its stored file, with the content imported.
        std::size_t stored = 0;
        for (const auto& entry : fs::directory_iterator(root / "files")) {
            for (const auto& file : fs::directory_iterator(entry.path())) {
                const std::string text = read_file(file.path());
                EXPECT_EQ(text, "content " + file.path().stem().string().substr(5)) << file.path();
                ++stored;
            }
        }
        EXPECT_EQ(stored, static_cast<std::size_t>(c.files));
        const Json check = h.ok("library_check");
        EXPECT_EQ(check["missing"], Json::array());
        EXPECT_EQ(check["orphanDirs"], Json::array());
        if (std::string_view(c.name) == "replaced by a FIFO") {
            struct stat st {};
            ASSERT_EQ(::lstat((root / ".lock").c_str(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the owner's folder: the refused programs leave it as it is";
        }

        // Once the owner lets go, the library is free again.
        h.close_library();
        const ProgramRun after = run_program(
            {std::string(TAMSOREL_BIN_DIR) + "/tamsorel-migrate", eagle.string(), root.string()}, {}, 60s);
        EXPECT_EQ(after.exit_code, 0) << after.output;
    }
}

}  // namespace
}  // namespace tamsorel::testing
