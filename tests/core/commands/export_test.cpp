// Export: copies never overwrite, never write through a link, keep the modification time.

#include "open_library_test.h"
#include "services/export_copy.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamsorel::testing {
namespace {

using ExportTest = OpenLibraryTest;

// The counter goes before the last dot: "archive.tar.gz" keeps ".gz" as its ending. A leading dot
// that is the only dot, as in ".env", counts as part of the name, so the counter goes at the end.
// A trailing dot is kept after it: "name (2).".
TEST(ExportNames, CounterGoesBeforeTheLastDotUnlessItIsTheFirst) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"photo.jpg", "photo (2).jpg"}, {"archive.tar.gz", "archive.tar (2).gz"}, {".env", ".env (2)"},
        {"README", "README (2)"},       {"name.", "name (2)."},                   {"写真.png", "写真 (2).png"},
    };
    for (const auto& [name, second] : cases) EXPECT_EQ(numbered_name(name, 2), second) << name;
    // A two-digit counter follows the same rule.
    EXPECT_EQ(numbered_name("photo.jpg", 13), "photo (13).jpg");
}

TEST(ExportNames, NumberedNameStaysWithinOneLinuxFileName) {
    std::string stem;
    // Each 漢 is three UTF-8 bytes, and " (2)" adds four to the 252 bytes, giving 256, one over the
    // 255-byte limit. So the stem must be shortened.
    for (int i = 0; i < 83; ++i) stem += "漢";  // 249 bytes
    std::string name = stem + ".md";                // 252 bytes
    std::string second = numbered_name(name, 2);
    EXPECT_LE(second.size(), 255u);
    EXPECT_TRUE(second.ends_with(" (2).md")) << second;
    // Taking away the seven bytes of " (2).md" leaves the stem, and a length that is a multiple of
    // three means only whole characters were dropped.
    EXPECT_EQ((second.size() - 7) % 3, 0u) << "cut at a character boundary";
}

TEST_F(ExportTest, SameItemTwiceAndCollisionsGetNumberedNames) {
    TempDir dest;
    Item png = add_item(library(), {.file_name = "a.png", .content = "png"});
    Item env = add_item(library(), {.file_name = ".env", .content = "KEY=1"});
    Item readme = add_item(library(), {.file_name = "README", .content = "read me"});
    Item other_png = add_item(library(), {.file_name = "a.png", .content = "other png"});
    write_file(dest / "README", "already there");

    // All six ids count, duplicates included. The first png takes a.png, its repeat takes a
    // (2).png, and the other item with the same name takes a (3).png. The existing README is left
    // as it is, so the new copy becomes README (2).
    Json n = ok("items_export", {{"ids", {png.id, png.id, env.id, env.id, readme.id, other_png.id}},
                                 {"destDir", dest.path().string()}});
    EXPECT_EQ(n, 6);
    EXPECT_EQ(read_file(dest / "a.png"), "png");
    EXPECT_EQ(read_file(dest / "a (2).png"), "png");
    EXPECT_EQ(read_file(dest / "a (3).png"), "other png");
    EXPECT_EQ(read_file(dest / ".env"), "KEY=1");
    EXPECT_EQ(read_file(dest / ".env (2)"), "KEY=1");
    EXPECT_EQ(read_file(dest / "README"), "already there");
    EXPECT_EQ(read_file(dest / "README (2)"), "read me");
}

TEST_F(ExportTest, DanglingLinkAtTheTargetNameIsNeitherFollowedNorReplaced) {
    TempDir dest;
    TempDir elsewhere;
    Item a = add_item(library(), {.file_name = "a.png", .content = "png"});
    // The link points at a file that does not exist, yet its name still counts as taken.
    std::filesystem::create_symlink(elsewhere / "written-through.png", dest / "a.png");

    EXPECT_EQ(ok("items_export", {{"ids", {a.id}}, {"destDir", dest.path().string()}}), 1);
    EXPECT_FALSE(entry_exists(elsewhere / "written-through.png"));
    EXPECT_TRUE(std::filesystem::is_symlink(dest / "a.png"));
    EXPECT_EQ(read_file(dest / "a (2).png"), "png");
}

TEST_F(ExportTest, CopyKeepsModificationTimeAndTrashedItemsExportFromTrash) {
    TempDir dest;
    Item a = add_item(library(), {.file_name = "a.txt", .content = "text"});
    auto stored = files_dir(a.id) / "a.txt";
    // The first timespec is the access time and the second the modification time. The nonzero
    // nanoseconds check that the copy keeps sub-second precision.
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, stored.c_str(), times, 0), 0);
    // The item is trashed only after its time is set, so the export has to read the file from the
    // trash.
    ok("items_trash", {{"ids", {a.id}}});

    EXPECT_EQ(ok("items_export", {{"ids", {a.id}}, {"destDir", dest.path().string()}}), 1);
    struct stat st {};
    ASSERT_EQ(::stat((dest / "a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(read_file(dest / "a.txt"), "text");
}

TEST_F(ExportTest, MissingFilesAndUnknownIdsAreSkippedAndNotCounted) {
    TempDir dest;
    Item gone = add_item(library(), {.file_name = "gone.png", .content = "data"});
    std::filesystem::remove(files_dir(gone.id) / "gone.png");
    Item folder = add_item(library(), {.file_name = "folder.png", .content = "data"});
    std::filesystem::remove(files_dir(folder.id) / "folder.png");
    // The stored name now holds a folder, which is skipped like a missing file.
    std::filesystem::create_directory(files_dir(folder.id) / "folder.png");
    Item kept = add_item(library(), {.file_name = "kept.png", .content = "data"});

    // Of the four ids only kept has a regular file, so the count is 1.
    EXPECT_EQ(ok("items_export", {{"ids", {"nope", gone.id, folder.id, kept.id}}, {"destDir", dest.path().string()}}),
              1);
    // An empty id list is not an error and gives 0.
    EXPECT_EQ(ok("items_export", {{"ids", Json::array()}, {"destDir", dest.path().string()}}), 0);
}

TEST_F(ExportTest, DestinationMustBeAnExistingFolder) {
    Item a = add_item(library(), {.file_name = "a.png", .content = "data"});
    TempDir dest;
    write_file(dest / "file", "x");
    // The empty string is refused as well, and the message repeats the path exactly as it was
    // given.
    for (const std::string& bad : {(dest / "missing").string(), (dest / "file").string(), std::string("")}) {
        Json e = err("items_export", {{"ids", {a.id}}, {"destDir", bad}});
        EXPECT_EQ(e["code"], "invalid_input");
        EXPECT_EQ(e["message"], "書き出し先フォルダがありません: " + bad);
    }
    // A link to a folder is a folder.
    std::filesystem::create_directory_symlink(dest.path(), dest / "via-link");
    // The link is followed here, unlike a link at a target name.
    EXPECT_EQ(ok("items_export", {{"ids", {a.id}}, {"destDir", (dest / "via-link").string()}}), 1);
}

TEST_F(ExportTest, FailedCopyLeavesNoPartialFileAndRepliesIo) {
    TempDir dest;
    Item a = add_item(library(), {.file_name = "a.png", .content = std::string(100000, 'x')});
    // A file-size limit makes the copy fail part way, whoever runs the test.
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the test
    // process.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Only the soft limit is lowered, to 1000 bytes against 100000 of content, so the copy fails
    // part way.
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Reply r = h.call("items_export", Json{{"ids", {a.id}}, {"destDir", dest.path().string()}}.dump());
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(r.ok);
    EXPECT_EQ(Json::parse(r.json)["code"], "io") << r.json;
    EXPECT_FALSE(entry_exists(dest / "a.png"));
    // No partial file and no file of any other name is left behind.
    EXPECT_TRUE(std::filesystem::is_empty(dest.path()));
}

TEST_F(ExportTest, ReadOnlyDestinationRepliesIoAndKeepsEarlierCopies) {
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores the permission bits this test relies on";
    TempDir dest;
    Item a = add_item(library(), {.file_name = "a.png", .content = "png"});
    ASSERT_EQ(ok("items_export", {{"ids", {a.id}}, {"destDir", dest.path().string()}}), 1);
    ::chmod(dest.path().c_str(), 0555);
    Json e = err("items_export", {{"ids", {a.id}}, {"destDir", dest.path().string()}});
    ::chmod(dest.path().c_str(), 0755);
    EXPECT_EQ(e["code"], "io");
    // The first copy survives the failed second export.
    EXPECT_EQ(read_file(dest / "a.png"), "png");
}

}  // namespace
}  // namespace tamsorel::testing
