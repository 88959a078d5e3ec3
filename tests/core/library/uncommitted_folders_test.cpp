// The list of the folders an import made before their rows were committed: what the next open
// removes (only listed folders that no row names) and what an import takes out of the list.

#include "library_builder.h"

#include "library/uncommitted_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tamsorel::testing {
namespace {

namespace fs = std::filesystem;

// An open of the library as the program and the migration tool begin it: the lock taken, then
// the folders of a stopped import removed.
std::size_t open_and_clear(const fs::path& root) {
    auto lib = open_library(root);
    EXPECT_TRUE(lib.ok());
    if (!lib.ok()) return 0;
    auto removed = remove_uncommitted_folders(**lib);
    EXPECT_TRUE(removed.ok()) << removed.error().message();
    return removed.ok() ? *removed : 0;
}

TEST(UncommittedFolders, TheOpenRemovesListedFoldersWithoutRowsAndNothingElse) {
    TempDir dir;
    const fs::path root = dir / "Lib.tamsorel";
    const fs::path outside = dir / "outside";
    write_file(outside / "private.txt", "not the library's");
    std::string copied, recorded, never_made, linked;
    {
        std::unique_ptr<Library> lib = create_test_library(root);
        ASSERT_TRUE(lib);
        // An import handed out these ids (listed before any folder was made), then was stopped.
        UncommittedFolders import(root, 8);
        for (std::string* id : {&copied, &recorded, &never_made, &linked}) *id = import.new_folder_id().value();
        write_file(root / "files" / copied / "photo.jpg", "a copy nobody was told of");
        add_item(*lib, {.file_name = "kept.txt", .content = "committed", .id = recorded});
        fs::create_directory_symlink(outside, root / "files" / linked);
        write_file(root / "files" / "01stray" / "x.txt", "an orphan of unknown origin");
        // A line cut short by the stop is no id.
        std::ofstream(root / std::string(kUncommittedFoldersFileName), std::ios::app) << "01hzz";
    }
    ASSERT_TRUE(fs::exists(root / std::string(kUncommittedFoldersFileName)));

    EXPECT_EQ(open_and_clear(root), 2u);
    EXPECT_FALSE(fs::exists(root / "files" / copied));
    EXPECT_FALSE(fs::symlink_status(root / "files" / linked).type() != fs::file_type::not_found);
    EXPECT_EQ(read_file(outside / "private.txt"), "not the library's") << "a link is removed, never entered";
    EXPECT_EQ(read_file(root / "files" / recorded / "kept.txt"), "committed");
    EXPECT_TRUE(fs::exists(root / "files" / "01stray" / "x.txt")) << "not listed: the check's to report";
    EXPECT_FALSE(fs::exists(root / std::string(kUncommittedFoldersFileName)));
    EXPECT_EQ(open_and_clear(root), 0u);
}

// Imports of one process take turns with the library: each takes out of the list only what it
// settled, and a folder it could not remove stays listed for the next open.
TEST(UncommittedFolders, AnImportTakesOutOnlyWhatItSettled) {
    TempDir dir;
    const fs::path root = dir / "Lib.tamsorel";
    ASSERT_TRUE(create_test_library(root));
    const fs::path list = root / std::string(kUncommittedFoldersFileName);

    UncommittedFolders first(root, 2), second(root, 2);
    const std::string stuck = first.new_folder_id().value();
    write_file(root / "files" / stuck / "a.txt", "its removal failed");
    first.settle({}, -1);
    ASSERT_TRUE(fs::exists(list));

    const std::string done = second.new_folder_id().value();
    const std::string skipped = second.new_folder_id().value();  // a file refused before its folder
    const std::string third = second.new_folder_id().value();    // a second block
    for (const std::string& id : {done, third}) write_file(root / "files" / id / "b.txt", "recorded");
    second.settle({done, third}, -1);
    EXPECT_NE(skipped, stuck);
    EXPECT_EQ(read_file(list), stuck + "\n");

    EXPECT_EQ(open_and_clear(root), 1u);
    EXPECT_FALSE(fs::exists(root / "files" / stuck));
    EXPECT_FALSE(fs::exists(list));

    // Nothing handed out: nothing is written.
    UncommittedFolders idle(root, 2);
    idle.settle({}, -1);
    EXPECT_FALSE(fs::exists(list));
}

// The library opened again while this process has it open (and may be importing into it): the
// import under way settles its own folders, so the second open removes none of them.
TEST(UncommittedFolders, ASecondOpenInTheSameProcessLeavesAnImportUnderWayAlone) {
    TempDir dir;
    const fs::path root = dir / "Lib.tamsorel";
    std::unique_ptr<Library> open = create_test_library(root);
    ASSERT_TRUE(open);
    UncommittedFolders import(root, 4);
    const std::string id = import.new_folder_id().value();
    write_file(root / "files" / id / "being-copied.jpg", "bytes");
    EXPECT_EQ(open_and_clear(root), 0u);
    EXPECT_TRUE(fs::exists(root / "files" / id / "being-copied.jpg"));
    open.reset();
    EXPECT_EQ(open_and_clear(root), 1u);
    EXPECT_FALSE(fs::exists(root / "files" / id));
}

}  // namespace
}  // namespace tamsorel::testing
