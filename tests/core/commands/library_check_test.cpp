// The integrity check through the dispatcher: what it reports, what it queues, what it mends.

#include "command_harness.h"
#include "library_builder.h"
#include "shell_tools.h"

#include "repository/fts_repository.h"
#include "util/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamsorel::testing {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> keys_of(const Json& j) {
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    return keys;
}

struct CheckFixture : ::testing::Test {
    CommandHarness h;
    fs::path lib = h.dir / "Check.tamsorel";
    void SetUp() override { h.ok("library_create", path_args(lib)); }
};

TEST(LibraryCheck, NoLibraryOpen) {
    CommandHarness h;
    Reply r = h.call("library_check");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, R"({"code":"no_library_open","message":"ライブラリが開かれていません"})");
}

TEST_F(CheckFixture, IntactLibrary) {
    add_item(h.library(), {.file_name = "a.txt", .content = "alpha"});
    add_item(h.library(), {.file_name = "b.md", .content = "beta", .trashed_at = now_unix_seconds()});
    Json report = h.ok("library_check");
    EXPECT_EQ(keys_of(report), (std::vector<std::string>{"missing", "orphanDirs", "thumbsQueued", "ftsRebuilt", "refreshed"}));
    EXPECT_EQ(report.dump(), R"({"missing":[],"orphanDirs":[],"thumbsQueued":0,"ftsRebuilt":2,"refreshed":0})");
    h.wait_idle();
    EXPECT_TRUE(h.host.events().empty());
}

TEST_F(CheckFixture, FindsDeletedFilesStrayFoldersAndMissingThumbnails) {
    const Item deleted = add_item(h.library(), {.file_name = "deleted.txt", .content = "gone soon"});
    const Item trashed_gone = add_item(h.library(), {.file_name = "old.png", .content = make_png(h.dir.path()),
                                                     .trashed_at = now_unix_seconds()});
    const Item image = add_item(h.library(), {.file_name = "photo.png", .content = make_png(h.dir.path())});
    const Item pdf_caps = add_item(h.library(), {.file_name = "scan.PDF", .content = "%PDF-1.4 not really"});
    const Item has_thumb = add_item(h.library(), {.file_name = "kept.png", .content = make_png(h.dir.path())});
    const Item folder_item = add_item(h.library(), {.file_name = "dir.png", .content = "x"});
    write_file(lib / "thumbs" / (has_thumb.id + ".webp"), "thumbnail bytes");

    const fs::path folder_item_path = stored_path(h.library(), folder_item);
    fs::remove(stored_path(h.library(), deleted));
    fs::remove(stored_path(h.library(), trashed_gone));
    fs::remove(folder_item_path);
    fs::create_directories(folder_item_path);  // the stored path is a folder: neither missing nor queued
    fs::create_directories(lib / "trash" / "stray-b");
    fs::create_directories(lib / "files" / "stray-a" / "deeper");
    write_file(lib / "files" / "stray-file", "not a folder");

    Json report = h.ok("library_check");
    Json missing = Json::array();
    for (const auto* m : {&deleted, &trashed_gone}) {
        Json entry = Json::object();
        entry["id"] = m->id;
        entry["displayName"] = m == &deleted ? "deleted" : "old";
        missing.push_back(entry);
    }
    EXPECT_EQ(report["missing"], missing);
    EXPECT_EQ(report["orphanDirs"], Json::array({(lib / "files" / "stray-a").string(), (lib / "trash" / "stray-b").string()}));
    EXPECT_EQ(report["thumbsQueued"], 2);
    EXPECT_EQ(report["ftsRebuilt"], 6);
    EXPECT_EQ(report["refreshed"], 0);

    h.wait_idle();
    // The image gets its thumbnail after the reply; the fake PDF fails and is only logged.
    auto ready = events_named(h.host, "thumbnail:ready");
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0]["itemId"], image.id);
    EXPECT_TRUE(fs::is_regular_file(lib / "thumbs" / (image.id + ".webp")));
    (void)pdf_caps;
    // Nothing was deleted.
    EXPECT_TRUE(fs::is_directory(lib / "files" / "stray-a" / "deeper"));
    EXPECT_TRUE(fs::is_regular_file(lib / "files" / "stray-file"));
    EXPECT_TRUE(fs::is_directory(folder_item_path));
}

// A link in "files" or "trash" to a folder elsewhere is no folder of the library: neither it nor
// what it points to is reported as a stray folder, and both are left as they are.
TEST_F(CheckFixture, LinksInFilesAndTrashAreNoStrayFolders) {
    const fs::path outside = h.dir / "outside";
    fs::create_directories(outside / "inner");
    fs::create_directory_symlink(outside, lib / "files" / "linked-away");
    fs::create_directory_symlink(outside, lib / "trash" / "linked-away");
    fs::create_directory_symlink(h.dir / "nowhere", lib / "trash" / "dangling");
    fs::create_directories(lib / "files" / "stray");

    Json report = h.ok("library_check");
    EXPECT_EQ(report["orphanDirs"], Json::array({(lib / "files" / "stray").string()}));
    EXPECT_TRUE(fs::is_symlink(lib / "files" / "linked-away"));
    EXPECT_TRUE(fs::is_symlink(lib / "trash" / "linked-away"));
    EXPECT_TRUE(fs::is_directory(outside / "inner"));
}

// A folder left on the other side of a move (the program stopped between moving it and
// recording it) goes back where its row says and counts as refreshed, not missing.
TEST_F(CheckFixture, PutsBackAFolderLeftOnTheOtherSideOfAMove) {
    const Item live = add_item(h.library(), {.file_name = "live.txt", .content = "still here"});
    const Item trashed =
        add_item(h.library(), {.file_name = "old.txt", .content = "in the bin", .trashed_at = now_unix_seconds()});
    const Item both = add_item(h.library(), {.file_name = "both.txt", .content = "two copies"});
    fs::rename(lib / "files" / live.id, lib / "trash" / live.id);
    fs::rename(lib / "trash" / trashed.id, lib / "files" / trashed.id);
    // With a folder on each side, the one where the row points is kept and the other is left alone.
    write_file(lib / "trash" / both.id / "both.txt", "stale");

    Json report = h.ok("library_check");
    EXPECT_EQ(report["missing"], Json::array());
    EXPECT_EQ(report["refreshed"], 2);
    EXPECT_EQ(report["orphanDirs"], Json::array());
    EXPECT_EQ(read_file(lib / "files" / live.id / "live.txt"), "still here");
    EXPECT_EQ(read_file(lib / "trash" / trashed.id / "old.txt"), "in the bin");
    EXPECT_FALSE(fs::exists(lib / "trash" / live.id));
    EXPECT_FALSE(fs::exists(lib / "files" / trashed.id));
    EXPECT_EQ(read_file(stored_path(h.library(), both)), "two copies");
    EXPECT_EQ(read_file(lib / "trash" / both.id / "both.txt"), "stale");

    // Once in place, a second check has nothing to put back.
    EXPECT_EQ(h.ok("library_check")["refreshed"], 0);
}

// A stored file, or an item's folder, replaced by a link to a file elsewhere: its content is not
// read, hashed or indexed, and the editor will not open it.
TEST_F(CheckFixture, StoredFilesReachedThroughLinksAreNotRead) {
    const fs::path outside = h.dir / "outside";
    write_file(outside / "note.md", "confidential words elsewhere");
    const Item linked_file = add_item(h.library(), {.file_name = "note.md", .content = "own words"});
    const Item linked_folder = add_item(h.library(), {.file_name = "note.md", .content = "more own words"});
    const fs::path linked_file_path = stored_path(h.library(), linked_file);
    fs::remove(linked_file_path);
    fs::create_symlink(outside / "note.md", linked_file_path);
    fs::remove_all(lib / "files" / linked_folder.id);
    fs::create_directory_symlink(outside, lib / "files" / linked_folder.id);

    for (const auto* item : {&linked_file, &linked_folder}) {
        Json e = h.err("note_read", Json{{"id", item->id}}.dump());
        EXPECT_EQ(e["code"], "io") << e.dump();
    }
    Json report = h.ok("library_check");
    EXPECT_EQ(report["refreshed"], 0) << "nothing was hashed through the links";
    const Json found = h.ok("items_query", R"({"filter":{"text":"confidential"}})");
    EXPECT_EQ(found["total"], 0) << found.dump();
    EXPECT_EQ(read_file(outside / "note.md"), "confidential words elsewhere");
}

TEST_F(CheckFixture, ChangedImageWithoutThumbnailIsQueuedOnce) {
    const Item image = add_item(h.library(), {.file_name = "photo.png", .content = make_png(h.dir.path())});
    write_file(stored_path(h.library(), image), make_png(h.dir.path(), 30, 30));
    Json report = h.ok("library_check");
    EXPECT_EQ(report["refreshed"], 1);
    EXPECT_EQ(report["thumbsQueued"], 1);
    h.wait_idle();
    EXPECT_EQ(events_named(h.host, "thumbnail:ready").size(), 1u);
    // The check sends no "items:refreshed": that belongs to opening.
    EXPECT_TRUE(events_named(h.host, "items:refreshed").empty());
}

// Thumbnails are made for live items only, from their file under "files": a trashed image gets
// none, whether its file changed or merely has no thumbnail.
TEST_F(CheckFixture, TrashedImagesGetNoThumbnail) {
    const Item live = add_item(h.library(), {.file_name = "live.png", .content = make_png(h.dir.path())});
    const Item trashed_changed = add_item(h.library(), {.file_name = "changed.png", .content = make_png(h.dir.path()),
                                                        .trashed_at = now_unix_seconds()});
    const Item trashed_kept = add_item(h.library(), {.file_name = "kept.png", .content = make_png(h.dir.path()),
                                                     .trashed_at = now_unix_seconds()});
    write_file(stored_path(h.library(), trashed_changed), make_png(h.dir.path(), 30, 30));

    Json report = h.ok("library_check");
    EXPECT_EQ(report["refreshed"], 1);
    EXPECT_EQ(report["thumbsQueued"], 1);
    h.wait_idle();
    auto ready = events_named(h.host, "thumbnail:ready");
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0]["itemId"], live.id);
    for (const auto* t : {&trashed_changed, &trashed_kept})
        EXPECT_FALSE(fs::exists(lib / "thumbs" / (t->id + ".webp"))) << t->id;
}

TEST_F(CheckFixture, RebuildGivesTextItemsTheirCurrentBodies) {
    const Item trashed = add_item(h.library(), {.file_name = "old.log", .kind = ItemKind::Document,
                                                .content = "needle in the trash", .trashed_at = now_unix_seconds()});
    const Item live = add_item(h.library(), {.file_name = "live.csv", .content = "a,b,c"});
    const Item image = add_item(h.library(), {.file_name = "pic.png", .content = make_png(h.dir.path())});
    run_sql(h.library(), "DELETE FROM items_fts");
    // An edit that keeps size and time is invisible to the refresh, but the rebuild reads it.
    write_file(stored_path(h.library(), live), "x,y,z");
    set_mtime(stored_path(h.library(), live), 1700000000);

    Json report = h.ok("library_check");
    EXPECT_EQ(report["refreshed"], 0);
    EXPECT_EQ(report["ftsRebuilt"], 3);
    EXPECT_EQ(fts_find(h.library(), "needle"), std::vector<std::string>{trashed.id});
    EXPECT_EQ(fts_find(h.library(), "x,y,z"), std::vector<std::string>{live.id});
    EXPECT_EQ(fts_find(h.library(), "pic"), std::vector<std::string>{image.id});
    EXPECT_EQ(count_rows(h.library(), "SELECT COUNT(*) FROM items_fts_map"), 3);
    h.wait_idle();
}

TEST_F(CheckFixture, MendsAMissingFullTextMapRow) {
    const Item note = add_item(h.library(), {.file_name = "diary.md", .content = "first entry"});
    const Item other = add_item(h.library(), {.file_name = "todo.txt", .content = "other words"});
    run_sql(h.library(), "DELETE FROM items_fts_map WHERE item_id = ?1", {note.id});
    write_file(stored_path(h.library(), note), "second entry with kumquats");

    // Without the mend the refresh of the edited note fails on the missing row, every time.
    Json report = h.ok("library_check");
    EXPECT_EQ(report["refreshed"], 1);
    EXPECT_EQ(report["ftsRebuilt"], 2);
    EXPECT_EQ(fts_find(h.library(), "kumquats"), std::vector<std::string>{note.id});
    EXPECT_EQ(fts_find(h.library(), "other words"), std::vector<std::string>{other.id});
    EXPECT_EQ(find_item(h.library(), note.id).value().excerpt,
              std::optional<std::string>("second entry with kumquats"));
    h.wait_idle();
}

TEST_F(CheckFixture, RewritesOnlyTheFullTextEntriesThatAreWrong) {
    const Item healthy = add_item(h.library(), {.file_name = "healthy.txt", .content = "plain apricots"});
    const Item damaged = add_item(h.library(), {.file_name = "damaged.txt", .content = "fresh blueberries"});
    const Item missing = add_item(h.library(), {.file_name = "missing.md", .content = "ripe cherries"});
    const Item trashed = add_item(h.library(), {.file_name = "bin.txt", .content = "dried dates",
                                                .trashed_at = now_unix_seconds()});
    auto rowid_of = [&](const Item& item) {
        return count_rows(h.library(), "SELECT rowid FROM items_fts_map WHERE item_id = ?1", {item.id});
    };
    // The damaged entry was written from other text than its item's; the missing one's
    // full-text row is gone under its map row; an extra row has no map row at all.
    ASSERT_TRUE(with_connection(h.library().db, [&](Connection& c) {
                    return update_fts_row(c, damaged.id, "damaged", "damaged.txt", "", "stale figs");
                }).ok());
    run_sql(h.library(), "DELETE FROM items_fts WHERE rowid = ?1", {std::to_string(rowid_of(missing))});
    run_sql(h.library(), "INSERT INTO items_fts (rowid, display_name, file_name, memo, body)"
                         " VALUES (9999, 'ghost', 'ghost.txt', '', 'haunted elderberries')");
    // Every full-text row written from now on is noted.
    run_sql(h.library(), "CREATE TABLE written (rowid INTEGER)");
    run_sql(h.library(), "CREATE TRIGGER note_written AFTER INSERT ON items_fts_digests"
                         " BEGIN INSERT INTO written VALUES (NEW.rowid); END");
    auto written = [&] {
        auto rows = with_connection(h.library().db, [](Connection& c) {
            return c.query_all<int64_t>("SELECT rowid FROM written ORDER BY rowid", [](const Row& r) { return r.i64(0); });
        });
        EXPECT_TRUE(rows.ok());
        run_sql(h.library(), "DELETE FROM written");
        return rows.ok() ? *rows : std::vector<int64_t>{};
    };

    Json report = h.ok("library_check");
    EXPECT_EQ(report["ftsRebuilt"], 4);
    std::vector<int64_t> expected = {rowid_of(damaged), rowid_of(missing)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(written(), expected);
    for (const auto& [text, item] : std::vector<std::pair<const char*, const Item*>>{
             {"apricots", &healthy}, {"blueberries", &damaged}, {"cherries", &missing}, {"dates", &trashed}}) {
        EXPECT_EQ(fts_find(h.library(), text), std::vector<std::string>{item->id}) << text;
    }
    EXPECT_EQ(fts_find(h.library(), "stale figs"), std::vector<std::string>{});
    EXPECT_EQ(count_rows(h.library(), "SELECT COUNT(*) FROM items_fts WHERE items_fts MATCH 'elderberries'"), 0);
    EXPECT_EQ(count_rows(h.library(), "SELECT COUNT(*) FROM items_fts_docsize"), 4);

    // A sound index is left as it is.
    report = h.ok("library_check");
    EXPECT_EQ(report["ftsRebuilt"], 4);
    EXPECT_EQ(written(), std::vector<int64_t>{});
    h.wait_idle();
}

}  // namespace
}  // namespace tamsorel::testing
