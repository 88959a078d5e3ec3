// Sources that change while the import reads them, and sources whose status tells less than they
// hold: every item stored holds exactly the bytes its row describes (size and hash), or the file
// is skipped with its reason.
#include "import/import_pipeline.h"
#include "util/fault_injection.h"

#include "import_fixture.h"
#include "library_builder.h"
#include "shell_tools.h"
#include "temp_dir.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamsorel::testing {
namespace {

namespace fs = std::filesystem;

constexpr off_t kMiB = 1 << 20;

// A file of `size` bytes with a little data at its start and end and a hole between (where the
// file system keeps holes). Above the size held in memory, so it is streamed either way.
void make_streamed(const fs::path& path, off_t size, std::string_view head) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    ASSERT_EQ(::pwrite(fd, "tail", 4, size - 4), 4);
    ::close(fd);
}

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 + i / 251);
    return bytes;
}

void append(const fs::path& path, std::size_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    const std::string more(bytes, 'g');
    ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
    ::close(fd);
}

void cut_to(const fs::path& path, off_t size) { ASSERT_EQ(::truncate(path.c_str(), size), 0); }

class ChangingSource : public ImportFixture {
protected:
    // The stored copy's bytes are what its row says.
    void expect_row_describes_copy(const Item& item) {
        EXPECT_EQ(static_cast<int64_t>(fs::file_size(stored(item))), item.size);
        EXPECT_EQ(b3sum_of(stored(item)), content_hash_of(*lib, item.id));
        EXPECT_EQ(find_item(*lib, item.id), item);
    }
};

// A change made once or on every read, while the content is read (before the status is looked at
// again) or, for a streamed file, between its hash and its copy.
TEST_F(ChangingSource, StoredBytesAreTheRowsOrTheFileIsSkipped) {
    enum class When { ReadOnce, EveryRead, BeforeCopy };
    enum class Change { Grow, Shrink };
    struct Case {
        const char* name;
        bool streamed;
        Change change;
        When when;
        bool imported;
    };
    const Case cases[] = {
        {"held-grows-once.bin", false, Change::Grow, When::ReadOnce, true},
        {"held-shrinks-once.bin", false, Change::Shrink, When::ReadOnce, true},
        {"held-grows-always.bin", false, Change::Grow, When::EveryRead, false},
        {"held-shrinks-always.bin", false, Change::Shrink, When::EveryRead, false},
        {"streamed-grows-once.bin", true, Change::Grow, When::ReadOnce, true},
        {"streamed-shrinks-once.bin", true, Change::Shrink, When::ReadOnce, true},
        {"streamed-grows-always.bin", true, Change::Grow, When::EveryRead, false},
        {"streamed-grows-before-copy.bin", true, Change::Grow, When::BeforeCopy, false},
        {"streamed-shrinks-before-copy.bin", true, Change::Shrink, When::BeforeCopy, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = src / c.name;
        if (c.streamed) make_streamed(path, 66 * kMiB, c.name);
        else write_file(path, pattern(300000));

        std::atomic<int> changes{0};
        auto change = [&] {
            if (c.when != When::EveryRead && changes.load() > 0) return;
            ++changes;
            const auto size = static_cast<off_t>(fs::file_size(path));
            if (c.change == Change::Grow) append(path, 65536);
            else cut_to(path, size - (c.streamed ? kMiB : 1000));
        };
        const HookPoint point = c.when == When::BeforeCopy ? HookPoint::ImportStoredCopy : HookPoint::ImportSourceRead;
        ImportReport r;
        {
            ScopedHook hook(point, change);
            r = import_paths(*lib, {path}, {}, {});
        }
        EXPECT_GE(changes.load(), 1);
        ASSERT_EQ(r.imported.size() + r.skipped.size(), 1u);
        if (c.imported) {
            ASSERT_EQ(r.imported.size(), 1u) << r.skipped[0].reason;
            expect_row_describes_copy(r.imported[0]);
            // Read again after the change: the file as it is now.
            EXPECT_EQ(b3sum_of(stored(r.imported[0])), b3sum_of(path));
        } else {
            ASSERT_EQ(r.skipped.size(), 1u);
            EXPECT_EQ(r.skipped[0].path, path.string());
            EXPECT_EQ(r.skipped[0].reason, std::string("読み込み中にファイルが変更されました: ") + c.name);
        }
    }
    // Nothing of the skipped files stays behind.
    EXPECT_EQ(entries_of(lib->root / "files").size(), 4u);
    EXPECT_EQ(count_rows(*lib, "SELECT COUNT(*) FROM items"), 4);
}

// A file whose status says 0 bytes but which holds more (as files of /proc do), reached through a
// link: stored with what it held, and its row says so.
TEST_F(ChangingSource, FileThatHoldsMoreThanItsStatusSays) {
    struct stat st {};
    ASSERT_EQ(::stat("/proc/self/status", &st), 0);
    ASSERT_EQ(st.st_size, 0);
    fs::create_symlink("/proc/self/status", src / "status");
    ImportReport r = import_paths(*lib, {src / "status"}, {}, {});
    ASSERT_EQ(r.imported.size(), 1u) << r.skipped[0].reason;
    const Item& item = r.imported[0];
    EXPECT_GT(item.size, 0);
    expect_row_describes_copy(item);
    EXPECT_NE(read_file(stored(item)).find("Name:"), std::string::npos);
}

// A streamed text file (one with holes) whose name is taken by another file just after it was
// read: its text and its copy both come from the file opened, never from the one now there.
TEST_F(ChangingSource, StreamedTextAndCopyComeFromTheFileOpened) {
    const fs::path path = src / "diary.txt";
    const fs::path other = src / "other.txt";
    make_streamed(path, 2 * kMiB, "alpha private words ");
    make_streamed(other, 2 * kMiB, "omega stranger words");
    const std::string original = b3sum_of(path);

    std::atomic<bool> swapped{false};
    ImportReport r;
    {
        ScopedHook hook(HookPoint::ImportSourceRead, [&] {
            if (!swapped.exchange(true)) {
                ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
            }
        });
        r = import_paths(*lib, {path}, {}, {});
    }
    ASSERT_TRUE(swapped.load());
    ASSERT_EQ(r.imported.size(), 1u) << r.skipped[0].reason;
    const Item& item = r.imported[0];
    expect_row_describes_copy(item);
    EXPECT_EQ(b3sum_of(stored(item)), original);
    EXPECT_EQ(fts_find(*lib, "alpha"), std::vector<std::string>{item.id});
    EXPECT_EQ(fts_find(*lib, "omega"), std::vector<std::string>{});
    EXPECT_EQ(item.excerpt.value_or("").rfind("alpha private words", 0), 0u);
}

}  // namespace
}  // namespace tamsorel::testing
