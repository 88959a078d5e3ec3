// Stored files changed behind the program's back are picked up when the library is opened.

#include "command_harness.h"
#include "library_builder.h"
#include "shell_tools.h"

#include "util/blake3_hash.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamsorel::testing {
namespace {
namespace fs = std::filesystem;

// h is declared before lib, so lib's initializer can already use h.dir; swapping them would read
// an unconstructed harness.
struct Opened {
    CommandHarness h;
    fs::path lib;
    Opened() : lib(h.dir / "Refresh.tamsorel") { h.ok("library_create", path_args(lib)); }
    // Closes the library, lets `edit` change files, opens it again and waits for the refresh.
    template <class F>
    void reopen_after(F&& edit) {
        // The library is closed while files change, so the next open must notice the changes
        // itself.
        h.ok("library_close");
        edit();
        h.ok("library_open", path_args(lib));
        // The refresh runs after the open returns; waiting lets its events and writes land before
        // they are checked.
        h.wait_idle();
    }
};

TEST(RefreshAfterOpen, EditedTextFileBecomesFindable) {
    Opened o;
    const Item doc = add_item(o.h.library(), {.file_name = "report.txt", .content = "the old wording about apricots"});
    const Item other = add_item(o.h.library(), {.file_name = "other.txt", .content = "untouched text"});
    const fs::path doc_file = stored_path(o.h.library(), doc);
    ASSERT_EQ(fts_find(o.h.library(), "apricots"), std::vector<std::string>{doc.id});

    // The leading newline and ideographic space are dropped from the excerpt, as checked below.
    const std::string edited = "\n\u3000new wording about blueberries and more";
    o.reopen_after([&] { write_file(doc_file, edited); });

    auto refreshed = events_named(o.h.host, "items:refreshed");
    ASSERT_EQ(refreshed.size(), 1u);
    // One items:refreshed event whose payload is the number of changed items.
    EXPECT_EQ(refreshed[0].dump(), "1");
    // A text item gets no thumbnail event.
    EXPECT_TRUE(events_named(o.h.host, "thumbnail:ready").empty());

    auto item = find_item(o.h.library(), doc.id);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->size, static_cast<int64_t>(edited.size()));
    // modified_at is read from the file's new mtime.
    EXPECT_EQ(item->modified_at, mtime_of(doc_file));
    EXPECT_EQ(item->excerpt, std::optional<std::string>("new wording about blueberries and more"));
    // The content hash is recomputed over the new bytes.
    EXPECT_EQ(content_hash_of(o.h.library(), doc.id), blake3_hex(edited));
    EXPECT_EQ(fts_find(o.h.library(), "blueberries"), std::vector<std::string>{doc.id});
    // The old words leave the full-text index.
    EXPECT_TRUE(fts_find(o.h.library(), "apricots").empty());
    // The untouched item is as it was.
    EXPECT_EQ(find_item(o.h.library(), other.id).value().modified_at, 1700000000);
}

TEST(RefreshAfterOpen, UnchangedLibrarySendsNothing) {
    Opened o;
    add_item(o.h.library(), {.file_name = "a.txt", .content = "same"});
    add_item(o.h.library(), {.file_name = "b.md", .content = "# same"});
    o.reopen_after([] {});
    // With nothing changed there is no event at all, not even a refresh count of 0.
    EXPECT_TRUE(o.h.host.events().empty());
}

TEST(RefreshAfterOpen, TimeOrSizeAloneMarksAChange) {
    Opened o;
    const Item by_time = add_item(o.h.library(), {.file_name = "time.md", .content = "same bytes"});
    const Item by_size = add_item(o.h.library(), {.file_name = "size.bin", .content = "four"});
    const Item hidden = add_item(o.h.library(), {.file_name = "hidden.md", .content = "aaaa"});
    const fs::path time_file = stored_path(o.h.library(), by_time);
    const fs::path size_file = stored_path(o.h.library(), by_size);
    const fs::path hidden_file = stored_path(o.h.library(), hidden);
    o.reopen_after([&] {
        set_mtime(time_file, 1700000500);
        write_file(size_file, "five!");
        // Only the size differs here; 1700000000 is the untouched time seen at the end of the
        // first test.
        set_mtime(size_file, 1700000000);
        // Same size, same time: an edit that cannot be seen.
        write_file(hidden_file, "bbbb");
        // Neither size nor time differs, so the stored hash stays that of "aaaa" and the count is
        // 2.
        set_mtime(hidden_file, 1700000000);
    });
    auto refreshed = events_named(o.h.host, "items:refreshed");
    ASSERT_EQ(refreshed.size(), 1u);
    EXPECT_EQ(refreshed[0], 2);
    EXPECT_EQ(find_item(o.h.library(), by_time.id).value().modified_at, 1700000500);
    auto other = find_item(o.h.library(), by_size.id);
    EXPECT_EQ(other->size, 5);
    EXPECT_EQ(other->excerpt, std::optional<std::string>(""));  // not a text item: empty, not NULL
    EXPECT_EQ(content_hash_of(o.h.library(), hidden.id), blake3_hex("aaaa"));
}

TEST(RefreshAfterOpen, ChangedImagesGetNewThumbnails) {
    Opened o;
    const Item good = add_item(o.h.library(), {.file_name = "good.png", .content = make_png(o.h.dir.path())});
    const Item broken = add_item(o.h.library(), {.file_name = "broken.png", .content = make_png(o.h.dir.path())});
    const Item text = add_item(o.h.library(), {.file_name = "notes.md", .content = "text"});
    const fs::path good_file = stored_path(o.h.library(), good);
    const fs::path broken_file = stored_path(o.h.library(), broken);
    const fs::path text_file = stored_path(o.h.library(), text);
    o.reopen_after([&] {
        write_file(broken_file, "not an image at all");
        // A valid PNG of another size gets a new thumbnail; the broken one is counted as changed
        // but has none.
        write_file(good_file, make_png(o.h.dir.path(), 20, 10));
        write_file(text_file, "changed text");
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
    const Item gone = add_item(o.h.library(), {.file_name = "gone.txt", .content = "bye"});
    const Item fifo = add_item(o.h.library(), {.file_name = "pipe.txt", .content = "data"});
    const Item binary = add_item(o.h.library(), {.file_name = "latin1.md", .content = "plain"});
    const fs::path gone_file = stored_path(o.h.library(), gone);
    const fs::path fifo_file = stored_path(o.h.library(), fifo);
    const fs::path binary_file = stored_path(o.h.library(), binary);
    o.reopen_after([&] {
        fs::remove(gone_file);
        fs::remove(fifo_file);
        ASSERT_EQ(::mkfifo(fifo_file.c_str(), 0600), 0);  // would block a plain read forever
        // A lone 0xE9 byte is not UTF-8; the 12 bytes give the size checked below.
        write_file(binary_file, std::string("caf\xe9 au lait"));
    });
    auto refreshed = events_named(o.h.host, "items:refreshed");
    ASSERT_EQ(refreshed.size(), 1u);
    // Only the non-UTF-8 file counts: the removed file and the pipe are passed over.
    EXPECT_EQ(refreshed[0], 1);
    // Not UTF-8: new hash and size, empty excerpt and body.
    auto note = find_item(o.h.library(), binary.id);
    EXPECT_EQ(note->excerpt, std::optional<std::string>(""));
    EXPECT_EQ(note->size, 12);
    // The old body "plain" is gone from the index.
    EXPECT_TRUE(fts_find(o.h.library(), "plain").empty());
    // A missing file does not remove its item.
    EXPECT_TRUE(find_item(o.h.library(), gone.id));
}

}  // namespace
}  // namespace tamsorel::testing
