// A note save whose rows cannot be recorded (a full disk, a broken database) puts the stored file
// back as it was, so the file and its row still agree and the editor's retry over the text it
// last read is no conflict.

#include "service_test.h"
#include "test_files.h"

#include "services/note_service.h"
#include "util/blake3_hash.h"
#include "util/fault_injection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace tamsorel::testing {
namespace {

namespace fs = std::filesystem;

// The row's content columns and full-text body, as a save leaves them.
struct Recorded {
    int64_t size;
    std::string hash;
    std::string excerpt;
    int64_t modified_at;
    bool operator==(const Recorded&) const = default;
};

Recorded recorded(Library& library, const std::string& id) {
    const Item it = testing::find_item(library, id).value();
    return {it.size, content_hash_of(library, id), it.excerpt.value_or("(null)"), it.modified_at};
}

// Whether the item's full-text row holds `text`.
bool indexed(Library& library, std::string_view text, const std::string& id) {
    const std::vector<std::string> ids = fts_find(library, text);
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

using NoteSaveUndoTest = ServiceTest;

// The database refuses the rows (a trigger stands in for a full disk or a broken file): with and
// without the editor's base, over a stored file or where it was gone, and with another program
// replacing the note while the rows are written; on a file system whose rename exchanges names
// and on one whose rename takes no flags (the old file is then kept by a second link).
TEST_F(NoteSaveUndoTest, RefusedRowsPutTheStoredFileBack) {
    struct Case {
        const char* what;
        bool with_base;
        bool file_gone;
        bool replaced_meanwhile;
        // What the other program puts in the note's place: its own text, a folder or a link.
        fs::file_type replaced_by = fs::file_type::regular;
    };
    const Case cases[] = {
        {"over the text the editor read", true, false, false},
        {"without a base", false, false, false},
        {"where the file was gone", true, true, false},
        {"where the file was gone, without a base", false, true, false},
        {"replaced by another program meanwhile", true, false, true},
        {"replaced by a folder meanwhile", true, false, true, fs::file_type::directory},
        {"replaced by a link meanwhile", false, false, true, fs::file_type::symlink},
    };
    for (const bool rename_flags : {true, false})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (rename_flags ? "" : ", rename without flags"));
        ScopedFault plain_rename(FaultPoint::SaveRenameFlags, rename_flags ? 0 : EINVAL);
        const Item it = add_item(library(), {.file_name = "memo.md", .content = "古い文\n"});
        const fs::path file = files_dir(it.id) / "memo.md";
        if (c.file_gone) fs::remove(file);
        const Recorded before = recorded(library(), it.id);
        const std::optional<std::string_view> base =
            c.with_base ? std::optional<std::string_view>(c.file_gone ? "" : "古い文\n") : std::nullopt;

        run_sql(library(), "CREATE TRIGGER refuse BEFORE UPDATE ON items BEGIN SELECT RAISE(ABORT, 'refused'); END");
        {
            ScopedHook other_program(HookPoint::SaveBeforeRecord, [&] {
                if (!c.replaced_meanwhile) return;
                const fs::path other = files_dir(it.id) / "other.tmp";
                if (c.replaced_by == fs::file_type::regular) write_file(other, "外の文\n");
                if (c.replaced_by == fs::file_type::symlink) fs::create_symlink("/etc/hostname", other);
                if (c.replaced_by == fs::file_type::directory) {
                    fs::remove(file);
                    fs::create_directory(other);
                }
                fs::rename(other, file);
            });
            const Status st = write_note(library(), it.id, "新しい文", base);
            ASSERT_FALSE(st.ok());
            EXPECT_EQ(st.error().kind(), ErrorKind::Db) << st.error().message();
        }
        run_sql(library(), "DROP TRIGGER refuse");

        EXPECT_EQ(recorded(library(), it.id), before);
        EXPECT_FALSE(indexed(library(), "新しい文", it.id));
        if (c.replaced_meanwhile) {
            EXPECT_EQ(fs::symlink_status(file).type(), c.replaced_by) << "the other program's entry is the latest and stays";
            if (c.replaced_by == fs::file_type::regular) {
                EXPECT_EQ(read_file(file), "外の文\n");
            }
        } else if (c.file_gone) {
            EXPECT_FALSE(entry_exists(file)) << "gone as it was";
        } else {
            EXPECT_EQ(read_file(file), "古い文\n");
            EXPECT_EQ(mtime_of(file), before.modified_at) << "the very file, not a copy";
        }
        EXPECT_EQ(names_in(files_dir(it.id)),
                  c.file_gone && !c.replaced_meanwhile ? std::vector<std::string>{} : std::vector<std::string>{"memo.md"})
            << "no save file or kept text left";

        // The same save again, now that the rows can be written: no conflict.
        if (c.replaced_meanwhile) continue;
        expect_ok(write_note(library(), it.id, "新しい文", base));
        EXPECT_EQ(read_file(file), "新しい文");
        EXPECT_EQ(recorded(library(), it.id).hash, blake3_hex("新しい文"));
        EXPECT_TRUE(indexed(library(), "新しい文", it.id));
        EXPECT_EQ(names_in(files_dir(it.id)), std::vector<std::string>{"memo.md"});
    }
}

// A library on a small file system of its own, filled to the last page.
class FullDiskNoteTest : public ::testing::Test {
protected:
    void SetUp() override {
        disk = dir / "disk";
        fs::create_directory(disk);
        if (::mount("tamsorel-test", disk.c_str(), "tmpfs", 0, "size=2m") != 0) {
            GTEST_SKIP() << "a tmpfs of a fixed size needs the right to mount (root, CAP_SYS_ADMIN): "
                         << std::strerror(errno);
        }
        mounted = true;
        lib = create_test_library(disk / "ライブラリ.tamsorel");
        ASSERT_TRUE(lib);
    }
    void TearDown() override {
        lib.reset();
        if (mounted) {
            EXPECT_EQ(::umount2(disk.c_str(), MNT_DETACH), 0) << std::strerror(errno);
        }
    }

    // Fills the disk with filler files until only `pages` pages are left free.
    void leave_free(unsigned long pages) {
        const fs::path filler = disk / "filler";
        fs::create_directories(filler);
        struct statvfs st {};
        ASSERT_EQ(::statvfs(disk.c_str(), &st), 0);
        const std::string page(st.f_frsize, 'x');  // the file system's unit of space
        for (int n = 0;; ++n) {
            const fs::path f = filler / std::to_string(n);
            const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0) << std::strerror(errno);
            const bool fitted = ::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
            ::close(fd);
            if (!fitted) {
                fs::remove(f);
                break;
            }
            fillers.push_back(f);
        }
        for (unsigned long i = 0; i < pages; ++i) {
            fs::remove(fillers.back());
            fillers.pop_back();
        }
        ASSERT_EQ(::statvfs(disk.c_str(), &st), 0);
        ASSERT_EQ(st.f_bavail, pages) << "the disk's free space is what the test needs";
    }
    void make_room() {
        for (const auto& f : fillers) fs::remove(f);
        fillers.clear();
    }

    TempDir dir;
    fs::path disk;
    bool mounted = false;
    std::unique_ptr<Library> lib;
    std::vector<fs::path> fillers;
};

// The disk is full: with no page left the save file cannot be written; with one left it can,
// and the database then finds no room for the rows. Either way the note keeps its text, its row
// agrees, and the same save once there is room again is no conflict.
TEST_F(FullDiskNoteTest, RefusedSaveLeavesTheNoteAsItWasAndTheSameSaveLaterIsNoConflict) {
    struct Case {
        unsigned long free_pages;
        ErrorKind kind;
    };
    for (const Case& c : {Case{0, ErrorKind::Io}, Case{1, ErrorKind::Db}}) {
        SCOPED_TRACE(std::to_string(c.free_pages) + " page(s) free");
        const Item it = add_item(*lib, {.file_name = "日記.md", .content = "きのうの文\n"});
        const fs::path file = disk / "ライブラリ.tamsorel" / "files" / it.id / "日記.md";
        const Recorded before = recorded(*lib, it.id);
        // The log emptied, so that the rows need new room on the disk.
        run_sql(*lib, "PRAGMA wal_checkpoint(TRUNCATE)");
        ASSERT_NO_FATAL_FAILURE(leave_free(c.free_pages));

        const Status st = write_note(*lib, it.id, "きょうの文\n", std::string_view("きのうの文\n"));
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().kind(), c.kind) << st.error().message();
        const std::string expected =
            c.kind == ErrorKind::Db ? "database or disk is full" : AppError::io_errno(ENOSPC).message();
        EXPECT_NE(st.error().message().find(expected), std::string::npos) << st.error().message();
        EXPECT_EQ(read_file(file), "きのうの文\n");
        EXPECT_EQ(recorded(*lib, it.id), before);
        EXPECT_FALSE(indexed(*lib, "きょうの文", it.id));
        EXPECT_EQ(names_in(file.parent_path()), std::vector<std::string>{"日記.md"});

        make_room();
        expect_ok(write_note(*lib, it.id, "きょうの文\n", std::string_view("きのうの文\n")));
        EXPECT_EQ(read_file(file), "きょうの文\n");
        EXPECT_EQ(recorded(*lib, it.id).hash, blake3_hex("きょうの文\n"));
        EXPECT_TRUE(indexed(*lib, "きょうの文", it.id));
    }
}

}  // namespace
}  // namespace tamsorel::testing
