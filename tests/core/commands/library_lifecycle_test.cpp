// Creating, opening and closing libraries through the dispatcher, by name with JSON.

#include "command_harness.h"
#include "library_builder.h"
#include "program_process.h"

#include "util/fault_injection.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tamsorel::testing {
namespace {
namespace fs = std::filesystem;

std::string pid_text() { return std::to_string(::getpid()); }

TEST(LibraryLifecycle, CreateCloseOpenAgain) {
    CommandHarness h;
    fs::path lib = h.dir / "My.Lib.tamsorel";

    Json info = h.ok("library_create", path_args(lib));
    EXPECT_EQ(info.dump(), Json::parse(R"({"path":")" + lib.string() + R"(","name":"My.Lib","formatVersion":1,"keptOnClose":[]})").dump());
    for (const char* sub : {"files", "thumbs", "trash"}) EXPECT_TRUE(fs::is_directory(lib / sub)) << sub;
    std::string manifest = read_file(lib / "tamsorel.json");
    EXPECT_TRUE(manifest.starts_with("{\n  \"format_version\": 1,\n  \"created_at\": ")) << manifest;
    EXPECT_TRUE(manifest.ends_with("\n}"));
    EXPECT_EQ(read_file(lib / ".lock"), pid_text());
    // The web view may load stored files and thumbnails, never the trash.
    EXPECT_EQ(h.host.allowed_dirs(), (std::vector<fs::path>{lib / "files", lib / "thumbs"}));

    EXPECT_EQ(h.ok("library_close").dump(), "null");
    EXPECT_FALSE(fs::exists(lib / ".lock"));
    EXPECT_EQ(h.err("library_check")["code"], "no_library_open");

    Json reopened = h.ok("library_open", path_args(lib));
    EXPECT_EQ(reopened, info);
    EXPECT_EQ(read_file(lib / ".lock"), pid_text());
    h.wait_idle();
    EXPECT_TRUE(h.host.events().empty());  // nothing changed on disk
    // A new library gets its one-time marks on its first open.
    EXPECT_EQ(count_rows(h.library(), "SELECT COUNT(*) FROM meta WHERE key IN ('text_content_backfilled', "
                                      "'exif_gps_backfilled') AND value = '1'"),
              2);
    EXPECT_EQ(h.ok("library_close").dump(), "null");
}

TEST(LibraryLifecycle, CloseWithNoLibraryRepliesNull) {
    CommandHarness h;
    Reply r = h.call("library_close");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.json, "null");
}

TEST(LibraryLifecycle, CreateRefusesBadPaths) {
    CommandHarness h;
    fs::create_directories(h.dir / "taken.tamsorel");
    write_file(h.dir / "file.tamsorel", "x");
    struct Case {
        std::string path;
        std::string code;
        std::string message;
    };
    const std::string ext_message = "ライブラリのパスは .tamsorel で終わる必要があります: ";
    std::vector<Case> cases = {
        {(h.dir / "Lib.TAMSOREL").string(), "invalid_input", ext_message},
        {(h.dir / ".tamsorel").string(), "invalid_input", ext_message},
        {(h.dir / "a" / "..").string(), "invalid_input", ext_message},
        {(h.dir / "plain").string(), "invalid_input", ext_message},
        {(h.dir / "lib.tamsorel.bak").string(), "invalid_input", ext_message},
        {(h.dir / "taken.tamsorel").string(), "library", "同名のフォルダが既に存在します: "},
        {(h.dir / "file.tamsorel").string(), "library", "同名のフォルダが既に存在します: "},
    };
    for (const auto& c : cases) {
        Json e = h.err("library_create", path_args(c.path));
        EXPECT_EQ(e["code"], c.code) << c.path;
        EXPECT_EQ(e["message"], c.message + c.path) << c.path;
    }
    // A path holding NUL would name another folder to the system: refused before any call.
    std::string nul_path = (h.dir / "a.tamsorel").string() + std::string(1, '\0') + "/../b.tamsorel";
    Json nul_args = Json::object();
    nul_args["path"] = nul_path;
    EXPECT_EQ(h.err("library_create", nul_args.dump())["code"], "invalid_input");
    EXPECT_EQ(h.err("library_open", nul_args.dump())["code"], "invalid_input");
    EXPECT_FALSE(fs::exists(h.dir / "a.tamsorel"));
    EXPECT_FALSE(fs::exists(h.dir / "Lib.TAMSOREL"));
    EXPECT_FALSE(fs::exists(h.dir / "taken.tamsorel" / "files"));
    EXPECT_TRUE(h.host.allowed_dirs().empty());
}

TEST(LibraryLifecycle, CreateMakesMissingParentsAndTrailingSeparatorKeepsName) {
    CommandHarness h;
    std::string path = (h.dir / "a" / "b" / "Deep.tamsorel").string() + "/";
    Json info = h.ok("library_create", path_args(path));
    EXPECT_EQ(info["path"], path);
    EXPECT_EQ(info["name"], "Deep");
    EXPECT_TRUE(fs::is_directory(h.dir / "a" / "b" / "Deep.tamsorel" / "trash"));
}

TEST(LibraryLifecycle, OpenRefusalsLeaveTheOpenLibraryAlone) {
    CommandHarness h;
    fs::path a = h.dir / "A.tamsorel";
    h.ok("library_create", path_args(a));

    fs::path empty = h.dir / "Empty.tamsorel";
    fs::create_directories(empty);
    fs::path newer = h.dir / "Newer.tamsorel";
    write_file(newer / "tamsorel.json", "{\n  \"format_version\": 2,\n  \"created_at\": 1\n}");
    fs::path bad_json = h.dir / "Bad.tamsorel";
    write_file(bad_json / "tamsorel.json", "{\"format_version\": 1}");

    Json e = h.err("library_open", path_args(empty));
    EXPECT_EQ(e["code"], "library");
    EXPECT_EQ(e["message"], "Tamsorel のライブラリではありません (tamsorel.json が見つかりません): " + empty.string());
    e = h.err("library_open", path_args(newer));
    EXPECT_EQ(e["code"], "library");
    EXPECT_EQ(e["message"], "このライブラリはより新しいバージョンの Tamsorel で作成されています");
    EXPECT_FALSE(fs::exists(newer / ".lock"));  // refused before the lock file is looked at
    EXPECT_EQ(h.err("library_open", path_args(bad_json))["code"], "json");

    // A is still the open library, with its lock file, and is still the head of the list.
    EXPECT_EQ(read_file(a / ".lock"), pid_text());
    EXPECT_EQ(h.ok("library_check")["ftsRebuilt"], 0);
    EXPECT_EQ(h.ok("library_recent").size(), 1u);
}

TEST(LibraryLifecycle, UnwritableRecentListReleasesTheNewLibrary) {
    CommandHarness h;
    fs::path a = h.dir / "A.tamsorel";
    h.ok("library_create", path_args(a));
    fs::path b = h.dir / "B.tamsorel";
    h.ok("library_create", path_args(b));
    h.ok("library_open", path_args(a));
    h.wait_idle();
    // The configuration folder cannot be made: a file stands in its way.
    fs::remove_all(h.dir / "config");
    write_file(h.dir / "config", "in the way");

    EXPECT_EQ(h.err("library_open", path_args(b))["code"], "io");
    EXPECT_FALSE(fs::exists(b / ".lock"));
    EXPECT_EQ(read_file(a / ".lock"), pid_text());
    EXPECT_EQ(h.ok("library_check")["ftsRebuilt"], 0);  // A is still the open library
    EXPECT_EQ(h.err("library_create", path_args(h.dir / "C.tamsorel"))["code"], "io");
    EXPECT_FALSE(fs::exists(h.dir / "C.tamsorel"));  // what create made goes, so it can be tried again
    fs::remove(h.dir / "config");
    h.ok("library_create", path_args(h.dir / "C.tamsorel"));
}

// A create whose database cannot be made (a file system whose write-ahead log fails, say):
// what it made goes, the folders it made above the library included, and only that, so the
// same path can be created once the cause is gone.
TEST(LibraryLifecycle, ACreateWhoseDatabaseFailsLeavesNothingAtThePath) {
    CommandHarness h;
    const fs::path made_above = h.dir / "new" / "deeper" / "Lib.tamsorel";
    const fs::path in_kept = h.dir / "kept" / "Lib.tamsorel";
    write_file(h.dir / "kept" / "mine.txt", "the user's");
    {
        ScopedFault no_wal(FaultPoint::DatabaseSetUp, EIO);
        for (const fs::path& path : {made_above, in_kept}) {
            EXPECT_EQ(h.err("library_create", path_args(path))["code"], "io") << path;
            EXPECT_FALSE(fs::exists(path)) << path;
        }
    }
    EXPECT_FALSE(fs::exists(h.dir / "new"));
    EXPECT_EQ(read_file(h.dir / "kept" / "mine.txt"), "the user's");
    EXPECT_EQ(h.err("library_check")["code"], "no_library_open");
    for (const fs::path& path : {made_above, in_kept}) {
        EXPECT_EQ(h.ok("library_create", path_args(path))["name"], "Lib");
        EXPECT_TRUE(fs::exists(path / "tamsorel.db"));
    }
}

TEST(LibraryLifecycle, OpenAcceptsAnyFolderNameWithAManifest) {
    CommandHarness h;
    fs::path lib = h.dir / "Made.tamsorel";
    h.ok("library_create", path_args(lib));
    h.ok("library_close");
    fs::path renamed = h.dir / "plain folder";
    fs::rename(lib, renamed);
    Json info = h.ok("library_open", path_args(renamed));
    EXPECT_EQ(info["name"], "plain folder");
    EXPECT_EQ(info["formatVersion"], 1);
}

TEST(LibraryLifecycle, OpenRefusesALockHeldByALiveProcess) {
    CommandHarness h;
    fs::path lib = h.dir / "Held.tamsorel";
    h.ok("library_create", path_args(lib));
    h.ok("library_close");

    {
        // Another process holding the library.
        const LockFileHolder program((lib / ".lock").string());
        ASSERT_GT(program.pid, 0);
        const std::string owner = std::to_string(program.pid);
        Json e = h.err("library_open", path_args(lib));
        EXPECT_EQ(e["code"], "library");
        EXPECT_EQ(e["message"], "このライブラリは別のプロセス (PID " + owner +
                                    ") が開いています。クラウド同期越しの同時アクセスはサポートされません");
        EXPECT_EQ(read_file(lib / ".lock"), owner);
        EXPECT_TRUE(h.host.allowed_dirs().size() == 2u);  // only from the create
    }

    // A lock file naming a process that has ended is taken over.
    write_file(lib / ".lock", "999999999");
    h.ok("library_open", path_args(lib));
    EXPECT_EQ(read_file(lib / ".lock"), pid_text());
}

TEST(LibraryLifecycle, ReopeningTheOpenLibraryKeepsItsLockFile) {
    CommandHarness h;
    fs::path lib = h.dir / "Same.tamsorel";
    h.ok("library_create", path_args(lib));
    // The same folder again, once by the same text and once by another spelling.
    h.ok("library_open", path_args(lib));
    h.ok("library_open", path_args(lib.string() + "/"));
    h.wait_idle();
    EXPECT_EQ(read_file(lib / ".lock"), pid_text());
    add_item(h.library(), {.file_name = "a.txt", .content = "still usable"});
    EXPECT_EQ(h.ok("library_check")["ftsRebuilt"], 1);
    h.ok("library_close");
    EXPECT_FALSE(fs::exists(lib / ".lock"));
}

TEST(LibraryLifecycle, AssetScopeRefusalIsLoggedNotFatal) {
    CommandHarness h;
    h.host.fail_with(AppError::library("refused"));
    fs::path lib = h.dir / "Scoped.tamsorel";
    Json info = h.ok("library_create", path_args(lib));
    EXPECT_EQ(info["name"], "Scoped");
    EXPECT_EQ(read_file(lib / ".lock"), pid_text());
}

}  // namespace
}  // namespace tamsorel::testing
