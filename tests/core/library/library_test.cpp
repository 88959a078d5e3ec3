/*
 * Tests for open_library: what a folder needs to count as a library, which manifests are accepted,
 * and which error kind and text each refused one gives, and how the .lock file, the database and
 * its side files behave on open, failure and release. Each test builds its folder in a TempDir
 * with make_library_folder, then damages or replaces one part, be it the manifest, a database file
 * or a store folder, before opening it. Refusals are checked to leave no .lock and, where it
 * applies, no database; the later tests compare the whole tree before and after to show that
 * nothing was made.
 */
#include "library/paths.h"

#include "store_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace tamsorel::store_test {
namespace {

// The lock file is expected to hold the opening process's id in decimal, which this gives for
// comparison.
std::string own_pid() { return std::to_string(getpid()); }

TEST(OpenLibrary, WithoutManifestIsNotALibrary) {
    testing::TempDir dir;
    std::filesystem::create_directory(dir / "plain");
    // The trailing slash is kept, and the message must repeat the path exactly as given.
    const std::string given = (dir / "plain").string() + "/";
    auto r = open_library(given);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::Library);
    EXPECT_EQ(r.error().message(), "Tamsorel のライブラリではありません (tamsorel.json が見つかりません): " + given);
    EXPECT_FALSE(std::filesystem::exists(dir / "plain" / ".lock"));

    // A NUL in the path never reaches the OS: it names no library.
    std::filesystem::create_directories(dir / "real");
    make_library_folder(dir / "real");
    // The string is built with an explicit length of 3 so that the NUL and the "/x" after it stay
    // in the path.
    auto nul = open_library(std::filesystem::path((dir / "real").string() + std::string("\0/x", 3)));
    ASSERT_FALSE(nul.ok());
    EXPECT_EQ(nul.error().kind(), ErrorKind::Library);
}

// Each case gives a manifest and either no error, or the expected error kind and exact text. The
// accepted cases show that extra members, version 0 and the two-element array form all parse; the
// refused ones must leave neither .lock nor tamsorel.db behind.
TEST(OpenLibrary, ManifestRules) {
    struct Case { const char* name; std::string manifest; std::optional<ErrorKind> error; std::string text; };
    const Case cases[] = {
        {"written form", "{\n  \"format_version\": 1,\n  \"created_at\": 5\n}", std::nullopt, ""},
        {"version 0", "{\"format_version\":0,\"created_at\":5}", std::nullopt, ""},
        {"extra member", "{\"x\":[1,{\"y\":null}],\"created_at\":5,\"format_version\":1}", std::nullopt, ""},
        {"array form", "[1, -5]", std::nullopt, ""},
        {"version 2", "{\"format_version\":2,\"created_at\":5}", ErrorKind::Library,
         "このライブラリはより新しいバージョンの Tamsorel で作成されています"},
        {"missing created_at", "{\"format_version\":1}", ErrorKind::Json,
         "missing field `created_at` at line 1 column 20"},
        {"version twice", "{\"format_version\":1,\"format_version\":1,\"created_at\":5}", ErrorKind::Json,
         "duplicate field `format_version` at line 1 column 36"},
        {"string version", "{\"format_version\":\"1\",\"created_at\":5}", ErrorKind::Json,
         "invalid type: string \"1\", expected u32 at line 1 column 21"},
        {"fraction", "{\"format_version\":1.0,\"created_at\":5}", ErrorKind::Json,
         "invalid type: floating point `1.0`, expected u32 at line 1 column 21"},
        {"negative version", "{\"format_version\":-1,\"created_at\":5}", ErrorKind::Json,
         "invalid value: integer `-1`, expected u32 at line 1 column 20"},
        {"null created_at", "{\"format_version\":1,\"created_at\":null}", ErrorKind::Json,
         "invalid type: null, expected i64 at line 1 column 37"},
        {"text after", "{\"format_version\":1,\"created_at\":5} x", ErrorKind::Json,
         "trailing characters at line 1 column 37"},
        {"byte-order mark", "\xEF\xBB\xBF{\"format_version\":1,\"created_at\":5}", ErrorKind::Json,
         "expected value at line 1 column 1"},
        {"short array", "[1]", ErrorKind::Json,
         "invalid length 1, expected struct LibraryMeta with 2 elements at line 1 column 3"},
        {"number", "7", ErrorKind::Json, "invalid type: integer `7`, expected struct LibraryMeta at line 1 column 1"},
        {"not UTF-8", "{\"format_version\":1,\"created_at\":5,\"x\":\"\xFF\"}", ErrorKind::Io,
         "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const auto root = make_library_folder(dir / "AnyName", c.manifest);
        write_file(root / ".lock", "1");  // a running owner: only reached when the manifest passes
        std::filesystem::remove(root / ".lock");
        auto r = open_library(root);
        if (!c.error) {
            ASSERT_TRUE(r.ok()) << r.error().message();
            continue;
        }
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), *c.error);
        EXPECT_EQ(r.error().text(), c.text);
        EXPECT_FALSE(std::filesystem::exists(root / ".lock"));
        EXPECT_FALSE(std::filesystem::exists(root / "tamsorel.db"));
    }
}

// This process holds the lock with flock on its own descriptor, so open_library would find it
// taken; the refusal for a newer format must still come first.
TEST(OpenLibrary, NewerVersionIsRefusedBeforeTheLockIsLookedAt) {
    testing::TempDir dir;
    const auto root = make_library_folder(dir / "L", "{\"format_version\":2,\"created_at\":5}");
    // A lock held (a flock on the file, here by this very test), which would refuse the open.
    write_file(root / ".lock", "1");
    const int held = open((root / ".lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    auto r = open_library(root);
    // Closed straight after the call and before any assertion, so a failed assertion cannot leave
    // the flock held.
    close(held);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "このライブラリはより新しいバージョンの Tamsorel で作成されています");
}

// One folder and one FIFO at the manifest's name; the FIFO case also shows that the open returns
// instead of waiting on a reader.
TEST(OpenLibrary, ManifestThatIsAFolderOrFifoIsAnIoError) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir / "A" / "tamsorel.json");
    auto a = open_library(dir / "A");
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().kind(), ErrorKind::Io);
    std::filesystem::create_directories(dir / "B");
    ASSERT_EQ(mkfifo((dir / "B" / "tamsorel.json").c_str(), 0600), 0);
    auto b = open_library(dir / "B");
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error().kind(), ErrorKind::Io);
}

// The manifest is read only as the regular file in the folder: a link there is not followed,
// whatever it points to.
TEST(OpenLibrary, AManifestThatIsALinkIsAnIoError) {
    testing::TempDir dir;
    const auto elsewhere = make_library_folder(dir / "Elsewhere");
    const auto root = dir / "Linked";
    std::filesystem::create_directories(root);
    // The link points at a valid manifest in another library, so only the link itself can cause
    // the refusal.
    std::filesystem::create_symlink(elsewhere / "tamsorel.json", root / "tamsorel.json");
    auto lib = open_library(root);
    ASSERT_FALSE(lib.ok());
    EXPECT_EQ(lib.error().kind(), ErrorKind::Io);
    EXPECT_FALSE(std::filesystem::exists(root / ".lock"));
}

// The database opens its files itself: a database file that is no regular file refuses the
// open (a FIFO there would hold it forever), and a log beside it that is none is set aside, as
// it can hold nothing of the library's.
TEST(OpenLibrary, DatabaseFilesThatAreNoFilesNeverHoldTheOpen) {
    struct Case {
        const char* name;
        bool refused;
    };
    for (const Case c : {Case{"tamsorel.db", true}, Case{"tamsorel.db-wal", false}, Case{"tamsorel.db-shm", false},
                         Case{"tamsorel.db-journal", false}}) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const auto root = make_library_folder(dir / "L.tamsorel");
        // For a side file a database must already exist, so the library is opened once and
        // released before the FIFO is made.
        if (!c.refused) open_ok(root);  // a database to open again
        ASSERT_EQ(mkfifo((root / c.name).c_str(), 0600), 0);
        auto lib = open_library(root);
        if (c.refused) {
            ASSERT_FALSE(lib.ok());
            EXPECT_EQ(lib.error().kind(), ErrorKind::Io);
            EXPECT_FALSE(std::filesystem::exists(root / ".lock")) << "released again";
            continue;
        }
        ASSERT_TRUE(lib.ok()) << lib.error().message();
        // The reopened database still has its items table, empty as it was made.
        EXPECT_EQ(count_rows(**lib, "SELECT COUNT(*) FROM items"), 0);
        int set_aside = 0;
        for (const auto& e : std::filesystem::directory_iterator(root)) {
            // A set-aside entry keeps the original name followed by ".not-a-file-" and a suffix;
            // exactly one is expected in each case.
            if (e.path().filename().string().starts_with(std::string(c.name) + ".not-a-file-")) ++set_aside;
        }
        EXPECT_EQ(set_aside, 1);
    }
}

TEST(OpenLibrary, OpensCreatesTheDatabaseAndReleasesInOrder) {
    testing::TempDir dir;
    const auto root = make_library_folder(dir / "Photos.tamsorel");
    const std::filesystem::path given = root.string() + "/";
    auto lib = open_ok(given);
    ASSERT_TRUE(lib);
    EXPECT_EQ(lib->root, given) << "kept as the caller named it";
    EXPECT_EQ(lib->format_version, 1u);
    // While the library is open, .lock holds this process's id and the database has a write-ahead
    // log beside it.
    EXPECT_EQ(read_file(root / ".lock"), own_pid());
    EXPECT_TRUE(std::filesystem::exists(root / "tamsorel.db"));
    EXPECT_TRUE(std::filesystem::exists(root / "tamsorel.db-wal"));
    close_library(std::move(lib));
    EXPECT_FALSE(std::filesystem::exists(root / ".lock"));
    // The connection was closed (the last close removes the write-ahead log).
    EXPECT_FALSE(std::filesystem::exists(root / "tamsorel.db-wal"));
}

TEST(OpenLibrary, FailedDatabaseOpenLeavesNoLockFile) {
    testing::TempDir dir;
    const auto root = make_library_folder(dir / "Broken.tamsorel");
    // 8192 bytes of 'z' give a tamsorel.db that is not a database, so the failure is reported as
    // Db, and it must not leave .lock behind.
    write_file(root / "tamsorel.db", std::string(8192, 'z'));
    auto r = open_library(root);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::Db);
    EXPECT_FALSE(std::filesystem::exists(root / ".lock"));
}

// Two opens of one folder in one process share the lock: the file stays while either is open and
// goes with the last release, whichever spelling of the path each used.
TEST(OpenLibrary, SameLibraryOpenedTwiceKeepsItsLockUntilBothAreReleased) {
    testing::TempDir dir;
    const auto root = make_library_folder(dir / "Twice.tamsorel");
    auto a = open_ok(root);
    auto b = open_ok(root.string() + "/");
    ASSERT_TRUE(a && b);
    // Replacing the first by the second (what installing the reopened library does).
    a.reset();
    // The second handle still holds the library, so the lock file remains with this process's id.
    EXPECT_EQ(read_file(root / ".lock"), own_pid());
    b.reset();
    EXPECT_FALSE(std::filesystem::exists(root / ".lock"));

    // A second open that fails after the lock step leaves the first one's lock in place.
    auto c = open_ok(root);
    ASSERT_TRUE(c);
    // Putting a folder where the database was makes the next open fail while c still holds the
    // library.
    std::filesystem::rename(root / "tamsorel.db", root / "moved.db");
    std::filesystem::create_directory(root / "tamsorel.db");
    auto failed = open_library(root);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(read_file(root / ".lock"), own_pid());
}

}  // namespace
}  // namespace tamsorel::store_test

namespace tamsorel::store_test {
namespace {

// Every entry below `root` (links not followed), with its kind, sorted.
std::vector<std::string> tree_of(const std::filesystem::path& root) {
    std::vector<std::string> out;
    // Each entry is prefixed l, d or f from symlink_status, so a link is listed as a link whatever
    // it points at; sorting makes two listings comparable regardless of iteration order.
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator(); ++it) {
        const auto st = it->symlink_status();
        const char kind = std::filesystem::is_symlink(st) ? 'l' : std::filesystem::is_directory(st) ? 'd' : 'f';
        out.push_back(std::string(1, kind) + " " + std::filesystem::relative(it->path(), root).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Item folders under files or trash show that the library already had items, so a missing or empty
// database is refused instead of being recreated; the listings before and after show that the open
// created nothing.
TEST(OpenLibrary, ADatabaseGoneOrEmptyBesideItemFoldersIsRefusedAndNothingIsMade) {
    struct Case { const char* name; const char* item_under; bool empty_db; const char* what; };
    const Case cases[] = {
        {"deleted, items live", "files", false, "がありません"},
        {"deleted, items in the trash", "trash", false, "がありません"},
        {"emptied, items live", "files", true, "が空です"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir dir;
        const auto root = make_library_folder(dir / "Damaged.tamsorel");
        std::filesystem::create_directories(root / c.item_under / "01hitem" );
        write_file(root / c.item_under / "01hitem" / "photo.jpg", "jpeg bytes");
        // An empty tamsorel.db is the emptied case, which the message words differently from a
        // missing one.
        if (c.empty_db) write_file(root / "tamsorel.db", "");
        const auto before = tree_of(root);

        auto r = open_library(root);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), ErrorKind::Library);
        EXPECT_EQ(r.error().message(), std::string("ライブラリのデータベース tamsorel.db ") + c.what +
                                           "。files/ か trash/ にアイテムのフォルダが残っているため、"
                                           "新しいデータベースは作りません: " + root.string());
        EXPECT_EQ(tree_of(root), before) << "no database, no lock file, the item folders as they were";
        EXPECT_EQ(read_file(root / c.item_under / "01hitem" / "photo.jpg"), "jpeg bytes");
    }

    // A library without items (a stray file is no item) still gets its database on first open.
    testing::TempDir dir;
    const auto fresh = make_library_folder(dir / "Fresh.tamsorel");
    write_file(fresh / "files" / "stray.txt", "x");
    EXPECT_TRUE(open_ok(fresh));
}

// Each case puts something else in place of one store folder: a link to /, a link to a folder
// outside, a dangling link, or a plain file. All of them get the same Library error naming that
// folder.
TEST(OpenLibrary, StoreFoldersThatAreLinksAreRefused) {
    struct Case { const char* folder; std::function<void(const std::filesystem::path& at, const std::filesystem::path& outside)> make; };
    const Case cases[] = {
        {"thumbs", [](auto& at, auto&) { std::filesystem::create_symlink("/", at); }},
        {"files", [](auto& at, auto& outside) { std::filesystem::create_directory_symlink(outside, at); }},
        {"trash", [](auto& at, auto& outside) { std::filesystem::create_directory_symlink(outside, at); }},
        {"files", [](auto& at, auto& outside) { std::filesystem::create_symlink(outside / "missing", at); }},
        {"trash", [](auto& at, auto&) { write_file(at, "a file, not a folder"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        testing::TempDir dir;
        const auto root = make_library_folder(dir / "Linked.tamsorel");
        std::filesystem::create_directory(dir / "outside");
        std::filesystem::remove(root / c.folder);
        c.make(root / c.folder, dir / "outside");
        auto r = open_library(root);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), ErrorKind::Library);
        EXPECT_EQ(r.error().message(), "ライブラリ内の " + std::string(c.folder) +
                                           " がフォルダではありません (リンクや外部を指すものは開けません): " + root.string());
        // Checked without following links, so no entry of any kind may remain at .lock.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root / ".lock")));
        EXPECT_FALSE(std::filesystem::exists(root / "tamsorel.db"));
    }
}

}  // namespace
}  // namespace tamsorel::store_test
