// Reaching entries beneath a library folder: no link is followed at any level, with the kernel's
// openat2 and with the openat walk used where the kernel lacks it.

#include "library/stored_files.h"

#include "store_fixture.h"
#include "util/file_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace tamsorel::store_test {
namespace {
namespace fs = std::filesystem;

class StoredFilesTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        use_openat_walk_for_tests(GetParam());
        lib = dir / "Lib.tamsorel";
        write_file(lib / "files/01a/a.txt", "own");
        write_file(outside / "01b/a.txt", "private");
        write_file(outside / "a.txt", "private");
        fs::create_directory_symlink(outside / "01b", lib / "files/01b");  // the item folder
        fs::create_directories(lib / "files/01c");
        fs::create_symlink(outside / "a.txt", lib / "files/01c/a.txt");  // the stored file
        write_file(lib / "files/01d", "a file where a folder belongs");
        fs::create_directories(lib / "linked-area-root");
        fs::create_directory_symlink(lib / "files", lib / "linked-area-root/files");  // an area
    }
    void TearDown() override { use_openat_walk_for_tests(false); }

    std::map<std::string, std::string> outside_files() {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(outside.path())) {
            if (e.is_regular_file()) out[e.path().string()] = read_file(e.path());
        }
        return out;
    }

    testing::TempDir dir, outside;
    fs::path lib;
};

TEST_P(StoredFilesTest, NoLinkIsFollowedAnywhereBeneathTheRoot) {
    struct Case {
        StoredPath at;
        StoredKind kind;
        int open_errno;  // of open_stored(O_RDONLY); 0 when it opens
    };
    const Case cases[] = {
        {{lib, "files/01a/a.txt"}, StoredKind::File, 0},
        {{lib, "files/01a"}, StoredKind::Folder, 0},
        {{lib, "files/01b/a.txt"}, StoredKind::Link, ELOOP},
        {{lib, "files/01b"}, StoredKind::Link, ELOOP},
        {{lib, "files/01c/a.txt"}, StoredKind::Link, ELOOP},
        {{lib, "files/01d/a.txt"}, StoredKind::Link, ENOTDIR},
        {{lib, "linked-area-root/files/01a/a.txt"}, StoredKind::Link, ELOOP},
        {{lib, "files/01e/a.txt"}, StoredKind::Missing, ENOENT},
        {{lib, "files/../files/01a/a.txt"}, StoredKind::Missing, EXDEV},
        {{lib, "/etc/passwd"}, StoredKind::Missing, EXDEV},
        {{lib, "files//01a/a.txt"}, StoredKind::Missing, EXDEV},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at.relative);
        EXPECT_EQ(stored_kind(c.at), c.kind);
        errno = 0;
        const UniqueFd fd = open_stored(c.at, O_RDONLY);
        EXPECT_EQ(fd.get() >= 0 ? 0 : errno, c.open_errno);
        const auto read = read_stored_file(c.at);
        if (c.kind == StoredKind::File) {
            ASSERT_TRUE(read.ok());
            EXPECT_EQ(*read, "own");
        } else {
            ASSERT_FALSE(read.ok());
            if (is_not_in_place(c.open_errno)) {
                EXPECT_EQ(read.error().text(), kNotRegularFileText);
            }
        }
    }
    // An O_PATH open refuses a link at the last name too (instead of opening the link itself).
    EXPECT_LT(open_stored({lib, "files/01c/a.txt"}, O_PATH).get(), 0);
    EXPECT_EQ(errno, ELOOP);
}

TEST_P(StoredFilesTest, FoldersAreMadeAndRemovedWithoutGoingThroughALink) {
    auto made = StoredFolder::open({lib, "thumbs/deep/er"}, true);
    ASSERT_TRUE(made.ok()) << made.error().message();
    EXPECT_TRUE(fs::is_directory(lib / "thumbs/deep/er"));

    const auto before = outside_files();
    EXPECT_FALSE(StoredFolder::open({lib, "files/01b/new"}, true).ok());
    EXPECT_FALSE(fs::exists(outside / "01b/new"));

    // A folder holding a link to the outside folder, and the linked item folder itself.
    fs::create_directories(lib / "files/01a/sub");
    fs::create_directory_symlink(outside.path(), lib / "files/01a/sub/out");
    auto files = StoredFolder::open({lib, "files"});
    ASSERT_TRUE(files.ok());
    EXPECT_EQ(remove_entry_at(files->fd(), "01a"), 0);
    EXPECT_EQ(remove_entry_at(files->fd(), "01b"), 0);
    EXPECT_EQ(remove_entry_at(files->fd(), "missing"), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(lib / "files/01a")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(lib / "files/01b")));
    EXPECT_EQ(outside_files(), before);
}

// Every entry is a name, whatever it is (a folder, a link, a file), and a folder holding more
// than the limit gives none, so the caller asks for each name instead.
TEST_P(StoredFilesTest, EntryNamesAreReadOnlyUpToTheLimit) {
    using Names = std::unordered_set<std::string>;
    const Names all = {"01a", "01b", "01c", "01d"};
    auto files = StoredFolder::open({lib, "files"});
    ASSERT_TRUE(files.ok());
    const struct {
        std::size_t limit;
        std::optional<Names> names;
    } cases[] = {{4, all}, {100, all}, {3, std::nullopt}, {0, std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(entry_names_up_to(*files, c.limit), c.names) << c.limit;

    auto empty = StoredFolder::open({lib, "trash"}, true);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(entry_names_up_to(*empty, 0), Names{});
}

// A name inside an opened folder keeps leading into that folder when a link is put in the
// folder's place afterwards.
TEST_P(StoredFilesTest, TheProcNameOfAnOpenFolderCannotBeRedirected) {
    auto folder = StoredFolder::open({lib, "files/01a"});
    ASSERT_TRUE(folder.ok());
    fs::rename(lib / "files/01a", lib / "files/moved");
    fs::create_directory_symlink(outside / "01b", lib / "files/01a");
    const UniqueFd file(::open(folder->proc_path("a.txt").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    ASSERT_GE(file.get(), 0);
    const auto text = read_open_file(file.get());
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "own");
}

// A folder mounted inside the library (here a bind mount of an outside folder, on the same file
// system or not) is somewhere else: it is neither entered, nor opened, nor emptied.
TEST_P(StoredFilesTest, NoMountIsCrossedBeneathTheRoot) {
    fs::create_directories(lib / "files/01m");
    write_file(lib / "files/01f/a.txt", "own");
    write_file(outside / "single.txt", "private");
    const fs::path folder_mount = lib / "files/01m", file_mount = lib / "files/01f/a.txt";
    if (::mount((outside / "01b").c_str(), folder_mount.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "a bind mount needs the right to mount (root, CAP_SYS_ADMIN): " << std::strerror(errno);
    }
    struct Unmount {
        std::vector<fs::path> at;
        ~Unmount() {
            for (const auto& p : at) EXPECT_EQ(::umount2(p.c_str(), MNT_DETACH), 0) << p;
        }
    } unmount{{folder_mount}};
    ASSERT_EQ(::mount((outside / "single.txt").c_str(), file_mount.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    unmount.at.push_back(file_mount);
    const auto before = outside_files();

    for (const StoredPath& at : {StoredPath{lib, "files/01m"}, StoredPath{lib, "files/01m/a.txt"},
                                 StoredPath{lib, "files/01f/a.txt"}}) {
        SCOPED_TRACE(at.relative);
        EXPECT_EQ(stored_kind(at), StoredKind::Link);
        errno = 0;
        EXPECT_LT(open_stored(at, O_RDONLY).get(), 0);
        EXPECT_EQ(errno, ELOOP);
        EXPECT_FALSE(read_stored_file(at).ok());
        EXPECT_FALSE(StoredFolder::open(at).ok());
    }
    errno = 0;
    EXPECT_LT(open_stored({lib, "files/01f/a.txt"}, O_WRONLY | O_TRUNC).get(), 0) << "never truncated";
    EXPECT_EQ(errno, ELOOP);
    // Removing the item folders, then the whole area: the mounted folders' content stays.
    EXPECT_NE(remove_stored({lib, "files/01m"}), 0);
    EXPECT_NE(remove_stored({lib, "files/01f"}), 0);
    EXPECT_NE(remove_stored({lib, "files"}), 0);
    EXPECT_EQ(outside_files(), before);
}

INSTANTIATE_TEST_SUITE_P(Resolution, StoredFilesTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OpenatWalk" : "Openat2"; });

}  // namespace
}  // namespace tamsorel::store_test
