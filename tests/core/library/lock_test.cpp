#include "library/library_lock.h"
#include "util/concat.h"
#include "util/fault_injection.h"

#include "program_process.h"
#include "shell_tools.h"
#include "store_fixture.h"

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tamsorel::store_test {
namespace {

std::string own_pid() { return std::to_string(getpid()); }

// A process id that ran and has ended (reaped).
pid_t dead_pid() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

// A child process that opens the library at `root` and holds it until it is killed; -1 when it
// could not open it.
pid_t fork_library_holder(const std::filesystem::path& root) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        auto lib = open_library(root);
        const char ok = lib.ok() ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        pause();  // hold the library until killed
        _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    const bool opened = read(ready[0], &ok, 1) == 1 && ok == 'y';
    close(ready[0]);
    return opened ? child : -1;
}

// Kills and reaps a child at the end of its scope, also when an assertion ends the test early.
struct ChildReaper {
    pid_t pid;
    ~ChildReaper() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

std::string refusal(pid_t pid) {
    return "このライブラリは別のプロセス (PID " + std::to_string(pid) +
           ") が開いています。クラウド同期越しの同時アクセスはサポートされません";
}

TEST(LockOwner, ParsesTrimmedUnsignedDecimals) {
    struct Case { std::string text; std::optional<uint32_t> owner; };
    const Case cases[] = {
        {"123", 123u}, {" 123\n", 123u}, {"\u3000+123\u00A0", 123u}, {"+123", 123u}, {"0", 0u},
        {"4294967295", 4294967295u}, {"4294967296", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
        {"-5", std::nullopt}, {"++5", std::nullopt}, {"12a", std::nullopt}, {"1 2", std::nullopt},
        {"abc", std::nullopt}, {"\xFF" "12", std::nullopt}, {"١٢", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(parse_lock_owner(c.text), c.owner) << c.text;
}

TEST(LockOwner, RunningTestGuardsSpecialIds) {
    EXPECT_TRUE(process_is_running(static_cast<uint32_t>(getpid())));
    EXPECT_TRUE(process_is_running(1));
    EXPECT_FALSE(process_is_running(0));
    EXPECT_FALSE(process_is_running(4294967295u));  // would be kill(-1, 0)
    EXPECT_FALSE(process_is_running(static_cast<uint32_t>(dead_pid())));
}

TEST(LockFile, FilesNamingNoLiveOwnerAreTakenOver) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& lock)> make;
    };
    const std::string dead = std::to_string(dead_pid());
    const Case cases[] = {
        {"absent", [](auto&) {}},
        {"own id", [](auto& p) { write_file(p, own_pid()); }},
        {"own id with blanks", [](auto& p) { write_file(p, concat(" ", own_pid(), "\r\n")); }},
        {"ended process", [&](auto& p) { write_file(p, dead); }},
        {"letters", [](auto& p) { write_file(p, "garbage"); }},
        {"empty", [](auto& p) { write_file(p, ""); }},
        {"zero", [](auto& p) { write_file(p, "0"); }},
        {"not UTF-8", [](auto& p) { write_file(p, "\xFF\xFE"); }},
        {"FIFO", [](auto& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"link to nothing", [](auto& p) { std::filesystem::create_symlink("/nonexistent/.lock", p); }},
        // Process 1 runs, but is no process of this program (a library copied from elsewhere).
        {"running process of another program", [](auto& p) { write_file(p, "1"); }},
        {"running process of another program, plus sign", [](auto& p) { write_file(p, "+1\n"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const auto lock_path = dir / ".lock";
        c.make(lock_path);
        auto lock = LibraryLock::acquire(dir.path());
        ASSERT_TRUE(lock.ok()) << lock.error().message();
        struct stat st {};
        ASSERT_EQ(lstat(lock_path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(read_file(lock_path), own_pid()) << "digits only, no line end";
        lock.value().release();
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(lock_path)));
    }
}

// A lock file nobody holds a flock on, written just now and naming a running process. Where the
// file system has advisory locks it has no owner, whatever process it names. Without them, the
// process owns the library only when it runs this program, known by its executable's name or
// by the name its command line starts with.
TEST(LockFile, ALiveOwnerWithoutAFlockCountsOnlyWithoutAdvisoryLocks) {
    testing::TempDir bin;
    const std::string sleep = testing::Sleeper::sleep_program();
    for (const char* name : {"tamsorel", "tamsorel-migrate", "gone/tamsorel"}) {
        std::filesystem::create_directories((bin / name).parent_path());
        std::filesystem::copy_file(sleep, bin / name);
    }
    struct Case {
        const char* name;
        std::string exe;
        std::string argv0;
        bool refused;
    };
    const Case cases[] = {
        {"another program", sleep, "sleep", false},
        {"started as tamsorel", sleep, "tamsorel", true},
        {"started by its full path", sleep, "/opt/tamsorel/bin/tamsorel-migrate", true},
        {"a name that only starts like it", sleep, "tamsorel-helper", false},
        {"executable named tamsorel-migrate", (bin / "tamsorel-migrate").string(), "sleep", true},
        {"executable named tamsorel", (bin / "tamsorel").string(), "/usr/bin/sleep", true},
        {"executable replaced since it started", (bin / "gone/tamsorel").string(), "sleep", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::Sleeper owner(c.argv0, c.exe);
        ASSERT_GT(owner.pid, 0);
        if (std::string_view(c.name) == "executable replaced since it started") {
            std::filesystem::remove(bin / "gone/tamsorel");
        }
        testing::TempDir dir;
        write_file(dir / ".lock", std::to_string(owner.pid));
        {
            auto taken = LibraryLock::acquire(dir.path());
            ASSERT_TRUE(taken.ok()) << "nobody holds its flock: " << taken.error().message();
            EXPECT_EQ(read_file(dir / ".lock"), own_pid());
        }
        write_file(dir / ".lock", std::to_string(owner.pid));
        const ScopedFault no_advisory_locks(FaultPoint::LockFlock, ENOLCK);
        auto lock = LibraryLock::acquire(dir.path());
        if (c.refused) {
            ASSERT_FALSE(lock.ok());
            EXPECT_EQ(lock.error().kind(), ErrorKind::Library);
            EXPECT_EQ(lock.error().message(), refusal(owner.pid));
            EXPECT_EQ(read_file(dir / ".lock"), std::to_string(owner.pid)) << "the owner's file stays as it was";
        } else {
            ASSERT_TRUE(lock.ok()) << lock.error().message();
            EXPECT_EQ(read_file(dir / ".lock"), own_pid());
        }
    }
}

TEST(LockFile, NeverWritesThroughALink) {
    testing::TempDir dir;
    write_file(dir / "precious", "keep me");
    std::filesystem::create_symlink(dir / "precious", dir / ".lock");
    auto lock = LibraryLock::acquire(dir.path());
    ASSERT_TRUE(lock.ok());
    EXPECT_EQ(read_file(dir / "precious"), "keep me");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / ".lock"));
    EXPECT_EQ(read_file(dir / ".lock"), own_pid());
}

// A folder in the lock file's place is set aside whole (kept_files.h), not written into; a
// library folder that is no folder cannot be held at all.
TEST(LockFile, AFolderInItsPlaceIsSetAsideAndNoFolderToHoldIsIo) {
    testing::TempDir dir;
    write_file(dir / ".lock" / "inside", "someone's");
    auto lock = LibraryLock::acquire(dir.path());
    ASSERT_TRUE(lock.ok()) << lock.error().message();
    EXPECT_EQ(read_file(dir / ".lock"), own_pid());
    int set_aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        if (!e.path().filename().string().starts_with(".lock.not-a-file-")) continue;
        ++set_aside;
        EXPECT_EQ(read_file(e.path() / "inside"), "someone's");
    }
    EXPECT_EQ(set_aside, 1);

    write_file(dir / "plain", "");
    auto refused = LibraryLock::acquire(dir / "plain");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), ErrorKind::Io);
}

TEST(LockFile, HeldTwiceByThisProcessIsDeletedByTheLastHolder) {
    testing::TempDir dir;
    std::filesystem::create_directory(dir / "lib");
    auto first = LibraryLock::acquire(dir / "lib");
    ASSERT_TRUE(first.ok());
    // The same folder under another spelling.
    auto second = LibraryLock::acquire(dir / "lib" / ".." / "lib");
    ASSERT_TRUE(second.ok());
    second.value().release();
    EXPECT_EQ(read_file(dir / "lib" / ".lock"), own_pid()) << "the first holder still relies on it";
    first.value().release();
    EXPECT_FALSE(std::filesystem::exists(dir / "lib" / ".lock"));
    // Releasing again, or moving a released lock, does nothing.
    first.value().release();
    LibraryLock moved(std::move(second.value()));
    EXPECT_FALSE(moved.held());
}

TEST(LockFile, ReleaseLeavesALockFileThatIsNoLongerOurs) {
    testing::TempDir dir;
    auto lock = LibraryLock::acquire(dir.path());
    ASSERT_TRUE(lock.ok());
    // Ours was removed and another process made its own in its place.
    std::filesystem::remove(dir / ".lock");
    write_file(dir / ".lock", "424242");
    lock.value().release();
    EXPECT_EQ(read_file(dir / ".lock"), "424242");
}

// An id that no longer names the owner is taken over at once: a process of this program running
// now that started after the file was written (the id was reused, as after a crash and a
// restart), and an owner killed but not yet reaped (a zombie still answers kill(pid, 0)).
TEST(LockFile, AReusedIdAndAZombieOwnerAreTakenOver) {
    const testing::Sleeper program("tamsorel");
    ASSERT_GT(program.pid, 0);
    const pid_t sleeper = program.pid;
    testing::TempDir dir;
    const auto lock_path = dir / ".lock";

    {
        // Without advisory locks the id in the file is all there is to go by.
        const ScopedFault no_advisory_locks(FaultPoint::LockFlock, ENOLCK);
        // Written now, after the sleeper started: it may be the owner.
        write_file(lock_path, std::to_string(sleeper));
        auto refused = LibraryLock::acquire(dir.path());
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message(), refusal(sleeper));

        // Written an hour before it started: the id was handed out again since.
        const struct timespec an_hour_ago[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, lock_path.c_str(), an_hour_ago, 0), 0);
        auto taken = LibraryLock::acquire(dir.path());
        ASSERT_TRUE(taken.ok()) << taken.error().message();
        EXPECT_EQ(read_file(lock_path), own_pid());
    }

    // An owner that held the library, killed: until it is reaped it is a zombie.
    const auto root = make_library_folder(dir / "Shared.tamsorel");
    const pid_t owner = fork_library_holder(root);
    ASSERT_GT(owner, 0);
    ASSERT_EQ(open_library(root).error().message(), refusal(owner));
    kill(owner, SIGKILL);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(owner), &info, WEXITED | WNOWAIT), 0);  // ended, not reaped
    ASSERT_EQ(kill(owner, 0), 0) << "a zombie still answers";
    EXPECT_EQ(read_file(root / ".lock"), std::to_string(owner));
    {
        auto lib = open_library(root);
        ASSERT_TRUE(lib.ok()) << lib.error().message();
        EXPECT_EQ(read_file(root / ".lock"), own_pid());
    }
    waitpid(owner, nullptr, 0);
}

// `cp -r` of a library another process holds copies its lock file, not its lock: the copy opens
// while the original stays refused, though the copy's file names a running process of this
// program (here a process started as "tamsorel", as the holder of a real library would be).
TEST(LockFile, ACopyOfAHeldLibraryOpens) {
    testing::TempDir dir;
    const auto root = make_library_folder(dir / "Shared.tamsorel");
    const pid_t holder = fork_library_holder(root);
    const ChildReaper reaper{holder};
    ASSERT_GT(holder, 0);
    const testing::Sleeper program("tamsorel");
    ASSERT_GT(program.pid, 0);
    ASSERT_TRUE(testing::sh("cp -r " + testing::quoted(root) + " " + testing::quoted(dir / "Copy.tamsorel")));
    const auto copy = dir / "Copy.tamsorel";
    ASSERT_EQ(read_file(copy / ".lock"), std::to_string(holder));

    for (const std::string& named : {std::to_string(holder), std::to_string(program.pid), own_pid()}) {
        SCOPED_TRACE(named);
        write_file(copy / ".lock", named);
        auto lib = open_library(copy);
        ASSERT_TRUE(lib.ok()) << lib.error().message();
        EXPECT_EQ(read_file(copy / ".lock"), own_pid());
        EXPECT_EQ(open_library(root).error().message(), refusal(holder)) << "the original is still held";
    }
}

TEST(LockFile, AHeldLockRefusesWhateverItsFileSays) {
    testing::TempDir dir;
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        close(release[1]);
        auto lock = LibraryLock::acquire(dir.path());
        const char ok = lock.ok() ? 'y' : 'n';
        (void)!write(ready[1], &ok, 1);
        char c;
        (void)!read(release[0], &c, 1);  // hold it until the parent is done
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    for (const char* text : {"", "garbage", "0"}) {
        // Rewritten in place, so the locked file stays the one at the name.
        std::ofstream(dir / ".lock", std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc) << text;
        auto refused = LibraryLock::acquire(dir.path());
        ASSERT_FALSE(refused.ok()) << text;
        EXPECT_EQ(refused.error().message(), "このライブラリは別のプロセス (PID " + std::to_string(child) +
                                                 ") が開いています。クラウド同期越しの同時アクセスはサポートされません");
        EXPECT_EQ(read_file(dir / ".lock"), text);
    }
    close(release[1]);
    int status = 0;
    waitpid(child, &status, 0);
    close(ready[0]);
}

TEST(LockFile, SecondProcessIsRefusedAndADeadOwnerIsTakenOver) {
    testing::TempDir dir;
    const auto root = make_library_folder(dir / "Shared.tamsorel");
    const pid_t child = fork_library_holder(root);
    ASSERT_GT(child, 0);
    EXPECT_EQ(read_file(root / ".lock"), std::to_string(child));

    auto refused = open_library(root);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "このライブラリは別のプロセス (PID " + std::to_string(child) +
                                             ") が開いています。クラウド同期越しの同時アクセスはサポートされません");
    EXPECT_EQ(read_file(root / ".lock"), std::to_string(child));

    // The owner dies without releasing: its lock file stays and is taken over.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(read_file(root / ".lock"), std::to_string(child));
    auto taken = open_library(root);
    ASSERT_TRUE(taken.ok()) << taken.error().message();
    EXPECT_EQ(read_file(root / ".lock"), own_pid());
}

// The owner holds the library folder itself: a lock file deleted or replaced while it runs (by a
// clean-up script, a sync tool, another copy of the folder's content) changes nothing, and what
// another process finds there stays as it is, the owner's to deal with.
TEST(LockFolder, TheOwnerKeepsTheLibraryWhateverHappensToItsLockFile) {
    testing::TempDir dir;
    const auto root = make_library_folder(dir / "Shared.tamsorel");
    const pid_t holder = fork_library_holder(root);
    ChildReaper reaper{holder};
    ASSERT_GT(holder, 0);
    const auto lock_path = root / ".lock";
    struct Case {
        const char* name;
        std::function<void()> tamper;
        std::function<bool()> left_as_it_was;
    };
    const auto replace_with_file = [&](const std::string& text) {
        write_file(root / "new-lock", text);
        std::filesystem::rename(root / "new-lock", lock_path);
    };
    const std::string dead = std::to_string(dead_pid());
    const Case cases[] = {
        {"deleted", [&] { std::filesystem::remove(lock_path); },
         [&] { return !std::filesystem::exists(std::filesystem::symlink_status(lock_path)); }},
        {"replaced, naming a process that ended", [&] { replace_with_file(dead); },
         [&] { return read_file(lock_path) == dead; }},
        {"replaced, naming the process that opens it", [&] { replace_with_file(own_pid()); },
         [&] { return read_file(lock_path) == own_pid(); }},
        {"replaced, empty", [&] { replace_with_file(""); }, [&] { return read_file(lock_path).empty(); }},
        {"replaced by a FIFO", [&] { ASSERT_EQ(mkfifo(lock_path.c_str(), 0600), 0); },
         [&] {
             struct stat st {};
             return lstat(lock_path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
         }},
        {"replaced by a folder", [&] { std::filesystem::create_directory(lock_path); },
         [&] { return std::filesystem::is_directory(std::filesystem::symlink_status(lock_path)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(lock_path);
        c.tamper();
        auto refused = open_library(root);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().kind(), ErrorKind::Library);
        EXPECT_EQ(refused.error().message(), refusal(holder));
        EXPECT_TRUE(c.left_as_it_was());
    }

    // The owner ends without releasing: its hold goes with it, and the library is taken over.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    reaper.pid = 0;
    auto taken = open_library(root);
    ASSERT_TRUE(taken.ok()) << taken.error().message();
    EXPECT_EQ(read_file(lock_path), own_pid());
    EXPECT_TRUE((*taken)->lock.holds_folder());
}

// A child forked from the owner has a copy of its descriptors and of its list of held libraries,
// but not the library: it is refused like any other process, and leaves the owner's file alone.
TEST(LockFolder, AForkedChildDoesNotShareItsParentsHold) {
    testing::TempDir dir;
    const auto root = make_library_folder(dir / "Shared.tamsorel");
    auto lib = open_library(root);
    ASSERT_TRUE(lib.ok()) << lib.error().message();
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        auto second = open_library(root);
        const std::string said = second.ok() ? "opened" : second.error().message();
        (void)!write(report[1], said.data(), said.size());
        _exit(0);  // the copy of the parent's Library is never released here
    }
    close(report[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = read(report[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
    close(report[0]);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(said, refusal(getpid()));
    EXPECT_EQ(read_file(root / ".lock"), own_pid());
    lib.value().reset();
    EXPECT_FALSE(std::filesystem::exists(root / ".lock"));
}

}  // namespace
}  // namespace tamsorel::store_test
