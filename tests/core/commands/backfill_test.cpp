// The one-time fills that opening a library runs on items that lack excerpt, body or position.

#include "command_harness.h"
#include "library_builder.h"
#include "shell_tools.h"

#include "util/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamsorel::testing {
namespace {
namespace fs = std::filesystem;

// A JPEG whose EXIF holds a GPS position (35.5 N, 139.25 E).
std::string make_gps_jpeg(const fs::path& dir) {
    // Needs ImageMagick's convert and exiftool on the path; a nonzero status fails the test. The
    // bytes are returned and the file removed, so add_item stores the image itself.
    fs::path file = dir / "gps.jpg";
    std::string cmd = "convert -size 8x8 xc:green '" + file.string() + "' && exiftool -q -overwrite_original " +
                      "-GPSLatitude=35.5 -GPSLatitudeRef=N -GPSLongitude=139.25 -GPSLongitudeRef=E '" +
                      file.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::string bytes = read_file(file);
    fs::remove(file);
    return bytes;
}

// Each test works on Old.tamsorel, created and opened in SetUp.
struct BackfillFixture : ::testing::Test {
    CommandHarness h;
    fs::path lib = h.dir / "Old.tamsorel";
    void SetUp() override {
        h.ok("library_create", path_args(lib));
        // A fresh library has no marks until its first open; these items stand for ones an
        // older program stored without excerpt, body or position.
    }
    // Gives nullopt both when the key is absent and when the query fails.
    std::optional<std::string> meta(const std::string& key) {
        auto r = with_library(h.state, [&](Library& library) {
            return with_connection(library.db, [&](Connection& conn) {
                return conn.query_optional<std::string>("SELECT value FROM meta WHERE key = ?1",
                                                        [](const Row& row) { return row.text(0); }, key);
            });
        });
        return r.ok() ? *r : std::nullopt;
    }
    // Closing and opening again runs the fills; wait_idle lets the background work end before the
    // checks.
    void reopen() {
        h.ok("library_close");
        h.ok("library_open", path_args(lib));
        h.wait_idle();
    }
};

TEST_F(BackfillFixture, FillsTextAndPositionOnceThenNeverAgain) {
    // The leading spaces and newline show the excerpt is trimmed to "backfilled words here".
    const Item text = add_item(h.library(), {.file_name = "readme.txt", .content = "  \nbackfilled words here"});
    const Item trashed = add_item(h.library(), {.file_name = "old.md", .content = "trashed note text",
                                                .trashed_at = now_unix_seconds()});
    const Item gone = add_item(h.library(), {.file_name = "gone.csv", .content = "a,b"});
    const Item photo = add_item(h.library(), {.file_name = "photo.jpg", .content = make_gps_jpeg(h.dir.path())});
    const Item plain = add_item(h.library(), {.file_name = "plain.png", .content = make_png(h.dir.path())});
    // Clears excerpts and rebuilds the full-text rows with empty bodies, so every item looks
    // unfilled.
    run_sql(h.library(), "UPDATE items SET excerpt = NULL");
    run_sql(h.library(), "DELETE FROM items_fts");
    run_sql(h.library(), "INSERT INTO items_fts (rowid, display_name, file_name, memo, body) "
                         "SELECT m.rowid, i.display_name, i.file_name, '', '' "
                         "FROM items i JOIN items_fts_map m ON m.item_id = i.id");
    // With its file gone the item's excerpt becomes an empty string.
    fs::remove(stored_path(h.library(), gone));
    ASSERT_FALSE(meta("text_content_backfilled"));

    reopen();
    EXPECT_EQ(meta("text_content_backfilled"), std::optional<std::string>("1"));
    EXPECT_EQ(meta("exif_gps_backfilled"), std::optional<std::string>("1"));
    EXPECT_EQ(find_item(h.library(), text.id).value().excerpt, std::optional<std::string>("backfilled words here"));
    EXPECT_EQ(fts_find(h.library(), "backfilled"), std::vector<std::string>{text.id});
    // Trashed items are filled as well.
    EXPECT_EQ(fts_find(h.library(), "trashed note"), std::vector<std::string>{trashed.id});
    // A missing file: "", not NULL.
    EXPECT_EQ(find_item(h.library(), gone.id).value().excerpt, std::optional<std::string>(""));
    EXPECT_FALSE(find_item(h.library(), plain.id).value().excerpt);  // not a text file
    auto located = find_item(h.library(), photo.id);
    ASSERT_TRUE(located->latitude && located->longitude);
    EXPECT_NEAR(*located->latitude, 35.5, 1e-9);
    EXPECT_NEAR(*located->longitude, 139.25, 1e-9);
    EXPECT_FALSE(find_item(h.library(), plain.id).value().latitude);

    // Marks of any value mean done: nothing is filled again.
    run_sql(h.library(), "UPDATE meta SET value = '0' WHERE key = 'text_content_backfilled'");
    run_sql(h.library(), "UPDATE meta SET value = '' WHERE key = 'exif_gps_backfilled'");
    run_sql(h.library(), "UPDATE items SET excerpt = NULL, latitude = NULL, longitude = NULL");
    reopen();
    EXPECT_FALSE(find_item(h.library(), text.id).value().excerpt);
    EXPECT_FALSE(find_item(h.library(), photo.id).value().latitude);
}

TEST_F(BackfillFixture, ItemWithoutFullTextMapRowDoesNotLockTheLibraryOut) {
    const Item text = add_item(h.library(), {.file_name = "notes.txt", .content = "orphaned body words"});
    // With its marks deleted the fill runs again; the item without a map row still becomes
    // searchable and gets its row, leaving one in the map.
    run_sql(h.library(), "DELETE FROM meta WHERE key IN ('text_content_backfilled', 'exif_gps_backfilled')");
    run_sql(h.library(), "DELETE FROM items_fts_map WHERE item_id = ?1", {text.id});
    reopen();
    ASSERT_TRUE(h.state.library);
    EXPECT_EQ(fts_find(h.library(), "orphaned body"), std::vector<std::string>{text.id});
    EXPECT_EQ(count_rows(h.library(), "SELECT COUNT(*) FROM items_fts_map"), 1);
}

TEST_F(BackfillFixture, FailedBackfillKeepsThePreviousLibraryOpen) {
    fs::path other = h.dir / "Other.tamsorel";
    // Other becomes the open library, so the item and the dropped table below land in it, and
    // opening it later makes the fill fail.
    h.ok("library_create", path_args(other));
    add_item(h.library(), {.file_name = "a.txt", .content = "text"});
    run_sql(h.library(), "DROP TABLE items_fts");  // the fill cannot write its rows
    h.ok("library_close");
    h.ok("library_open", path_args(lib));

    // The failed open reports "db", leaves no lock in Other, keeps this process's lock in Old and
    // keeps Old first among recent libraries.
    Json e = h.err("library_open", path_args(other));
    EXPECT_EQ(e["code"], "db");
    EXPECT_FALSE(fs::exists(other / ".lock"));
    EXPECT_EQ(read_file(lib / ".lock"), std::to_string(::getpid()));
    EXPECT_EQ(h.ok("library_recent")[0]["path"], lib.string());
    h.wait_idle();
}

}  // namespace
}  // namespace tamsorel::testing
