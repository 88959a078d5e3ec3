// A permanent delete of two items where something on disk stops the removal of one of them (a
// flag the file system keeps, a folder this process may not empty, a mount): found before any
// row goes, so the reply is an error with both items, their rows, tags, links and files as they
// were; or nothing stops it after all (root passes permissions) and both go. Never rows gone with
// a folder left behind.

#include "open_library_test.h"

#include "inode_flags.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <linux/fs.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tamsorel::testing {
namespace {

namespace fs = std::filesystem;

// The mount points beneath `dir`, deepest last, as /proc/self/mounts lists them (its octal
// escapes of blanks and backslashes undone).
std::vector<fs::path> mounts_below(const fs::path& dir) {
    std::vector<fs::path> found;
    std::ifstream mounts("/proc/self/mounts");
    std::string device, point, rest;
    while (mounts >> device >> point && std::getline(mounts, rest)) {
        std::string plain;
        for (std::size_t i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                plain += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                plain += point[i];
            }
        }
        if (plain.starts_with(dir.string() + "/")) found.emplace_back(plain);
    }
    return found;
}

// What a case changed on disk, undone at its end (flags off, mounts gone, modes back) so that the
// library's temporary folder can be removed. A delete that moved a marked entry before failing
// (a fault in the code under test) has its marks found beneath the library and undone as well.
struct Obstacles {
    explicit Obstacles(fs::path library) : library(std::move(library)) {}
    fs::path library;
    ScopedInodeFlags flags;
    std::vector<fs::path> mounts;
    std::vector<std::pair<fs::path, fs::perms>> modes;

    void undo() {
        flags.clear();
        clear_inode_flags_below(library);
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) EXPECT_EQ(::umount2(it->c_str(), MNT_DETACH), 0) << *it;
        const std::vector<fs::path> moved = mounts_below(library);
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) EXPECT_EQ(::umount2(it->c_str(), MNT_DETACH), 0) << *it;
        mounts.clear();
        std::error_code gone;  // a folder a delete did remove has no mode to put back
        for (const auto& [path, perms] : modes) fs::permissions(path, perms, gone);
        modes.clear();
    }
    ~Obstacles() { undo(); }

    std::string bind(const fs::path& from, const fs::path& onto) {
        if (::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return "a bind mount needs the right to mount (root, CAP_SYS_ADMIN): " + std::string(std::strerror(errno));
        }
        mounts.push_back(onto);
        return {};
    }
    void chmod(const fs::path& path, fs::perms perms) {
        modes.emplace_back(path, fs::status(path).permissions());
        fs::permissions(path, perms);
    }
};

// The two items of a case: `trashed` in the trash, `live` not; each with a second file in a
// sub-folder, a tag, a thumbnail, and a link from one to the other.
struct Pair {
    Item trashed;
    Item live;
    fs::path trashed_dir;  // the folders as they are on disk
    fs::path live_dir;
};

struct Case {
    const char* what;
    // Puts the obstacle in place; an empty text, or why this machine cannot (the case skips).
    std::function<std::string(Obstacles&, const Pair&, const fs::path& outside)> make;
    // Whether the delete must be refused when run as this process.
    std::function<bool()> refused;
    int err;  // the errno whose text the refusal shows
};

// Names a case in the test's output.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

bool always() { return true; }
// Root writes and searches any folder whatever its mode says.
bool unless_root() { return ::geteuid() != 0; }

const Case kCases[] = {
    {"an immutable stored file",
     [](Obstacles& o, const Pair& p, const fs::path&) { return o.flags.set(p.trashed_dir / p.trashed.file_name, FS_IMMUTABLE_FL); },
     always, EPERM},
    {"an append-only file in a sub-folder",
     [](Obstacles& o, const Pair& p, const fs::path&) { return o.flags.set(p.live_dir / "sub" / "kept.txt", FS_APPEND_FL); },
     always, EPERM},
    {"an immutable item folder",
     [](Obstacles& o, const Pair& p, const fs::path&) { return o.flags.set(p.live_dir, FS_IMMUTABLE_FL); }, always, EPERM},
    {"an append-only item folder",
     [](Obstacles& o, const Pair& p, const fs::path&) { return o.flags.set(p.trashed_dir, FS_APPEND_FL); }, always, EPERM},
    {"an immutable sub-folder",
     [](Obstacles& o, const Pair& p, const fs::path&) { return o.flags.set(p.trashed_dir / "sub", FS_IMMUTABLE_FL); },
     always, EPERM},
    {"an append-only empty sub-folder",
     [](Obstacles& o, const Pair& p, const fs::path&) {
         fs::create_directory(p.live_dir / "empty");
         return o.flags.set(p.live_dir / "empty", FS_APPEND_FL);
     },
     always, EPERM},
    {"a sub-folder without write permission",
     [](Obstacles& o, const Pair& p, const fs::path&) {
         o.chmod(p.live_dir / "sub", fs::perms::owner_read | fs::perms::owner_exec);
         return std::string();
     },
     unless_root, EACCES},
    {"a sticky sub-folder holding another user's file",
     [](Obstacles& o, const Pair& p, const fs::path&) {
         const fs::path sub = p.trashed_dir / "sub";
         const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
         if (::chown((sub / "kept.txt").c_str(), other, other) != 0 || ::chown(sub.c_str(), other, other) != 0) {
             return "giving a file to another user takes root: " + std::string(std::strerror(errno));
         }
         o.chmod(sub, fs::perms::all | fs::perms::sticky_bit);
         return std::string();
     },
     // Only a process that may remove anyone's files (root's CAP_FOWNER) passes.
     [] { return ::geteuid() != 0; }, EPERM},
    {"a folder mounted in a sub-folder",
     [](Obstacles& o, const Pair& p, const fs::path& outside) { return o.bind(outside, p.trashed_dir / "sub"); }, always,
     ELOOP},
    {"a file mounted on the stored file",
     [](Obstacles& o, const Pair& p, const fs::path& outside) {
         return o.bind(outside / "private.txt", p.live_dir / p.live.file_name);
     },
     always, ELOOP},
};

class DeleteObstacleTest : public OpenLibraryTest, public ::testing::WithParamInterface<Case> {
protected:
    Pair make_pair() {
        Pair p;
        p.trashed = add_item(library(), {.file_name = "a.png", .content = "data a"});
        p.live = add_item(library(), {.file_name = "b.txt", .content = "words of b"});
        for (const Item* it : {&p.trashed, &p.live}) write_file(files_dir(it->id) / "sub" / "kept.txt", "kept");
        ok("items_trash", {{"ids", {p.trashed.id}}});
        p.trashed_dir = trash_dir(p.trashed.id);
        p.live_dir = files_dir(p.live.id);
        tag = create_tag("旅行");
        add_tags({p.trashed.id, p.live.id}, {tag});
        ok("item_link_add", {{"from", p.trashed.id}, {"to", p.live.id}});
        write_file(thumb(p.trashed.id), "webp a");
        write_file(thumb(p.live.id), "webp b");
        return p;
    }

    // Nothing is gone: rows, full-text rows, tags, the link, files and thumbnails, and nothing
    // set aside is left in either area.
    void expect_both_kept(const Pair& p) {
        for (const Item* it : {&p.trashed, &p.live}) {
            SCOPED_TRACE(it->file_name);
            EXPECT_TRUE(find_item(library(), it->id).has_value());
            EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM item_tags WHERE item_id = ?1", {it->id}), 1);
            EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM items_fts_map WHERE item_id = ?1", {it->id}), 1);
            EXPECT_TRUE(entry_exists(thumb(it->id)));
        }
        EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM item_links"), 1);
        EXPECT_EQ(fts_find(library(), "words of b"), std::vector<std::string>{p.live.id});
        EXPECT_EQ(read_file(p.trashed_dir / p.trashed.file_name), "data a");
        EXPECT_TRUE(entry_exists(p.live_dir / p.live.file_name));
        EXPECT_TRUE(entry_exists(p.trashed_dir / "sub"));
        EXPECT_EQ(entries_of(root / "trash"), std::vector<fs::path>{p.trashed_dir});
        EXPECT_EQ(entries_of(root / "files"), std::vector<fs::path>{p.live_dir});
    }

    void expect_both_gone(const Pair& p) {
        for (const Item* it : {&p.trashed, &p.live}) EXPECT_FALSE(find_item(library(), it->id).has_value());
        EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM item_tags"), 0);
        EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM item_links"), 0);
        EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM items_fts_map"), 0);
        EXPECT_TRUE(fs::is_empty(root / "trash"));
        EXPECT_TRUE(fs::is_empty(root / "files"));
        EXPECT_FALSE(entry_exists(thumb(p.trashed.id)));
        EXPECT_FALSE(entry_exists(thumb(p.live.id)));
    }

    std::string tag;
};

TEST_P(DeleteObstacleTest, EitherBothGoOrTheReplyIsAnErrorAndBothStay) {
    const Case& c = GetParam();
    const Pair p = make_pair();
    TempDir outside;
    write_file(outside / "private.txt", "not the library's");
    {
        Obstacles obstacles(root);
        if (std::string why = c.make(obstacles, p, outside.path()); !why.empty()) GTEST_SKIP() << why;
        const Json ids = {p.trashed.id, p.live.id};
        if (!c.refused()) {
            EXPECT_EQ(ok("items_delete_permanently", {{"ids", ids}}), Json(nullptr));
            expect_both_gone(p);
            return;
        }
        const Json e = err("items_delete_permanently", {{"ids", ids}});
        EXPECT_EQ(e["code"], "io");
        EXPECT_EQ(e["message"], AppError::io_errno(c.err).message());
        expect_both_kept(p);
        EXPECT_EQ(ok("library_check")["orphanDirs"], Json::array()) << "nothing left set aside";
        EXPECT_EQ(read_file(outside / "private.txt"), "not the library's");
    }
    // With the obstacle gone the same delete takes both.
    EXPECT_EQ(ok("items_delete_permanently", {{"ids", {p.trashed.id, p.live.id}}}), Json(nullptr));
    expect_both_gone(p);
}

INSTANTIATE_TEST_SUITE_P(Obstacles, DeleteObstacleTest, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name;
    for (const char ch : std::string(info.param.what)) {
        if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
    }
    return name;
});

}  // namespace
}  // namespace tamsorel::testing
