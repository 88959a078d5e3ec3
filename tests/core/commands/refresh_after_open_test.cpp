// Stored files changed behind the program's back are picked up when the library is opened.

#include "library_fixture.h"

#include "library/text_helpers.h"
#include "util/blake3_hash.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace tamsorel::testing {
namespace {
namespace fs = std::filesystem;

struct Opened {
    CommandHarness h;
    fs::path lib;
    Opened() : lib(h.dir / "Refresh.tamsorel") { h.ok("library_create", path_args(lib)); }
    // Closes the library, lets `edit` change files, opens it again and waits for the refresh.
    template <class F>
    void reopen_after(F&& edit) {
        h.ok("library_close");
        edit();
        h.ok("library_open", path_args(lib));
        h.wait_idle();
    }
};

TEST(RefreshAfterOpen, EditedTextFileBecomesFindable) {
    Opened o;
    StoredItem doc = add_item(o.h, "report.txt", "the old wording about apricots", ItemKind::Document);
    StoredItem other = add_item(o.h, "other.txt", "untouched text", ItemKind::Document);
    ASSERT_EQ(fts_find(o.h, "apricots"), std::vector<std::string>{doc.id});

    const std::string edited = "\n\u3000new wording about blueberries and more";
    o.reopen_after([&] { write_file(doc.file, edited); });

    auto refreshed = events_named(o.h.host, "items:refreshed");
    ASSERT_EQ(refreshed.size(), 1u);
    EXPECT_EQ(refreshed[0].dump(), "1");
    EXPECT_TRUE(events_named(o.h.host, "thumbnail:ready").empty());

    auto item = read_item(o.h, doc.id);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->size, static_cast<int64_t>(edited.size()));
    EXPECT_EQ(item->modified_at, mtime_of(doc.file));
    EXPECT_EQ(item->excerpt, std::optional<std::string>("new wording about blueberries and more"));
    EXPECT_EQ(content_hash_of(o.h.library(), doc.id), blake3_hex(edited));
    EXPECT_EQ(fts_find(o.h, "blueberries"), std::vector<std::string>{doc.id});
    EXPECT_TRUE(fts_find(o.h, "apricots").empty());
    // The untouched item is as it was.
    EXPECT_EQ(read_item(o.h, other.id)->modified_at, 1700000000);
}

TEST(RefreshAfterOpen, UnchangedLibrarySendsNothing) {
    Opened o;
    add_item(o.h, "a.txt", "same", ItemKind::Document);
    add_item(o.h, "b.md", "# same", ItemKind::Note);
    o.reopen_after([] {});
    EXPECT_TRUE(o.h.host.events().empty());
}

TEST(RefreshAfterOpen, TimeOrSizeAloneMarksAChange) {
    Opened o;
    StoredItem by_time = add_item(o.h, "time.md", "same bytes", ItemKind::Note);
    StoredItem by_size = add_item(o.h, "size.bin", "four", ItemKind::Other);
    StoredItem hidden = add_item(o.h, "hidden.md", "aaaa", ItemKind::Note);
    o.reopen_after([&] {
        set_mtime(by_time.file, 1700000500);
        write_file(by_size.file, "five!");
        set_mtime(by_size.file, 1700000000);
        // Same size, same time: an edit that cannot be seen.
        write_file(hidden.file, "bbbb");
        set_mtime(hidden.file, 1700000000);
    });
    auto refreshed = events_named(o.h.host, "items:refreshed");
    ASSERT_EQ(refreshed.size(), 1u);
    EXPECT_EQ(refreshed[0], 2);
    EXPECT_EQ(read_item(o.h, by_time.id)->modified_at, 1700000500);
    auto other = read_item(o.h, by_size.id);
    EXPECT_EQ(other->size, 5);
    EXPECT_EQ(other->excerpt, std::optional<std::string>(""));  // not a text item: empty, not NULL
    EXPECT_EQ(content_hash_of(o.h.library(), hidden.id), blake3_hex("aaaa"));
}

TEST(RefreshAfterOpen, ChangedImagesGetNewThumbnails) {
    Opened o;
    StoredItem good = add_item(o.h, "good.png", make_png(o.h.dir.path()), ItemKind::Image);
    StoredItem broken = add_item(o.h, "broken.png", make_png(o.h.dir.path()), ItemKind::Image);
    StoredItem text = add_item(o.h, "notes.md", "text", ItemKind::Note);
    o.reopen_after([&] {
        write_file(broken.file, "not an image at all");
        write_file(good.file, make_png(o.h.dir.path(), 20, 10));
        write_file(text.file, "changed text");
    });
    auto refreshed = events_named(o.h.host, "items:refreshed");
    ASSERT_EQ(refreshed.size(), 1u);
    EXPECT_EQ(refreshed[0], 3);
    // The broken image is skipped (and logged); the good one is announced.
    auto ready = events_named(o.h.host, "thumbnail:ready");
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].dump(), Json::parse(R"({"itemId":")" + good.id + "\"}").dump());
    EXPECT_TRUE(fs::is_regular_file(o.lib / "thumbs" / (good.id + ".webp")));
    EXPECT_FALSE(fs::exists(o.lib / "thumbs" / (broken.id + ".webp")));
}

TEST(RefreshAfterOpen, MissingAndSpecialFilesAreSkipped) {
    Opened o;
    StoredItem gone = add_item(o.h, "gone.txt", "bye", ItemKind::Document);
    StoredItem fifo = add_item(o.h, "pipe.txt", "data", ItemKind::Document);
    StoredItem binary = add_item(o.h, "latin1.md", "plain", ItemKind::Note);
    o.reopen_after([&] {
        fs::remove(gone.file);
        fs::remove(fifo.file);
        ASSERT_EQ(::mkfifo(fifo.file.c_str(), 0600), 0);  // would block a plain read forever
        write_file(binary.file, std::string("caf\xe9 au lait"));
    });
    auto refreshed = events_named(o.h.host, "items:refreshed");
    ASSERT_EQ(refreshed.size(), 1u);
    EXPECT_EQ(refreshed[0], 1);
    // Not UTF-8: new hash and size, empty excerpt and body.
    auto note = read_item(o.h, binary.id);
    EXPECT_EQ(note->excerpt, std::optional<std::string>(""));
    EXPECT_EQ(note->size, 12);
    EXPECT_TRUE(fts_find(o.h, "plain").empty());
    EXPECT_TRUE(read_item(o.h, gone.id));
}

}  // namespace
}  // namespace tamsorel::testing
