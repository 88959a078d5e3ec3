// The list of the folders an import made before their rows were committed: what the next open
// removes (only listed folders that no row names) and what an import takes out of the list.

#include "library_builder.h"

#include "library/uncommitted_folders.h"
#include "util/fault_injection.h"
#include "util/ulid.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// An id the import hands out, with its folder made holding `file` (as its copy began).
std::string made_folder(UncommittedFolders& import, const fs::path& root, const std::string& file) {
    std::string id = import.new_folder_id().value();
    write_file(root / "files" / id / file, "bytes of " + file);
    return id;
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

// A list whose last line was cut short (a write the full disk ended midway, or a stop) and that
// is written to again before any open clears it: the ids listed after the cut are still read.
TEST(UncommittedFolders, IdsListedAfterALineCutShortAreStillCleared) {
    TempDir dir;
    const fs::path root = dir / "Lib.tamsorel";
    ASSERT_TRUE(create_test_library(root));
    const fs::path list = root / std::string(kUncommittedFoldersFileName);
    for (const std::string& cut : {std::string("01hzz"), std::string(25, '0'), std::string(3, '\0')}) {
        SCOPED_TRACE(cut.size());
        write_file(list, cut);
        UncommittedFolders import(root, 2);
        const std::string id = made_folder(import, root, "photo.jpg");
        // The import is stopped here: its folder is cleared by the next open.
        EXPECT_EQ(open_and_clear(root), 1u);
        EXPECT_FALSE(fs::exists(root / "files" / id));
    }
}

// An import that cannot look into "files" when it settles (the folder replaced by a link, or no
// descriptor left) cannot tell whether a folder it made is still there: the id stays listed, and
// the next open, which can look, clears the folder.
TEST(UncommittedFolders, AFolderThatCouldNotBeLookedForStaysListed) {
    TempDir dir;
    const fs::path root = dir / "Lib.tamsorel";
    ASSERT_TRUE(create_test_library(root));
    UncommittedFolders import(root, 2);
    const std::string id = made_folder(import, root, "photo.jpg");
    fs::rename(root / "files", dir / "files-elsewhere");
    fs::create_directory_symlink(dir / "files-elsewhere", root / "files");
    import.settle({}, -1);
    fs::remove(root / "files");
    fs::rename(dir / "files-elsewhere", root / "files");

    EXPECT_EQ(open_and_clear(root), 1u);
    EXPECT_FALSE(fs::exists(root / "files" / id));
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
    const std::string id = made_folder(import, root, "being-copied.jpg");
    EXPECT_EQ(open_and_clear(root), 0u);
    EXPECT_TRUE(fs::exists(root / "files" / id / "being-copied.jpg"));
    open.reset();
    EXPECT_EQ(open_and_clear(root), 1u);
    EXPECT_FALSE(fs::exists(root / "files" / id));
}

// A list longer than any import writes (imports stopped again and again, or a file from
// elsewhere) is read in pieces: every folder it names without a row goes, wherever in the list.
TEST(UncommittedFolders, AListOfAnyLengthIsCleared) {
    TempDir dir;
    const fs::path root = dir / "Lib.tamsorel";
    std::vector<std::string> copies;
    std::string recorded;
    {
        std::unique_ptr<Library> lib = create_test_library(root);
        ASSERT_TRUE(lib);
        recorded = new_ulid();
        add_item(*lib, {.file_name = "kept.txt", .content = "committed", .id = recorded});
    }
    // 700 000 ids, over 18 MiB; copies named first, in the middle and last, and a line far
    // longer than an id across the pieces it is read in.
    constexpr std::size_t kIds = 700000;
    std::string text;
    text.reserve(kIds * 27 + 200000);
    for (std::size_t i = 0; i < kIds; ++i) {
        const std::string id = format_ulid(1700000000000 + i, 0, i);
        if (i == 0 || i == kIds / 2 || i == kIds - 1) copies.push_back(id);
        text += id;
        text += '\n';
        if (i == kIds / 3) {
            text.append(150000, 'a');
            text += '\n';
            text += recorded;
            text += '\n';
        }
    }
    for (const std::string& id : copies) write_file(root / "files" / id / "photo.jpg", "a copy nobody was told of");
    write_file(root / std::string(kUncommittedFoldersFileName), text);
    ASSERT_GT(fs::file_size(root / std::string(kUncommittedFoldersFileName)), 16u * 1024 * 1024);

    EXPECT_EQ(open_and_clear(root), copies.size());
    for (const std::string& id : copies) EXPECT_FALSE(fs::exists(root / "files" / id));
    EXPECT_EQ(read_file(root / "files" / recorded / "kept.txt"), "committed");
    EXPECT_FALSE(fs::exists(root / std::string(kUncommittedFoldersFileName)));
}

// Only the library folder's own hold shows that no other process is filling the listed folders:
// where it cannot be taken (a file system without advisory locks) they stay, and stay listed.
TEST(UncommittedFolders, WithoutTheFolderHoldNothingIsRemoved) {
    TempDir dir;
    const fs::path root = dir / "Lib.tamsorel";
    ASSERT_TRUE(create_test_library(root));
    UncommittedFolders import(root, 4);
    const std::string id = made_folder(import, root, "being-copied.jpg");
    {
        const ScopedFault no_advisory_locks(FaultPoint::LockFlock, ENOLCK);
        auto lib = open_library(root);
        ASSERT_TRUE(lib.ok()) << lib.error().message();
        EXPECT_FALSE((*lib)->lock.holds_folder());
        EXPECT_EQ(remove_uncommitted_folders(**lib).value(), 0u);
    }
    EXPECT_TRUE(fs::exists(root / "files" / id / "being-copied.jpg"));
    EXPECT_TRUE(fs::exists(root / std::string(kUncommittedFoldersFileName)));
    EXPECT_EQ(open_and_clear(root), 1u);
    EXPECT_FALSE(fs::exists(root / "files" / id));
}

}  // namespace
}  // namespace tamsorel::testing
