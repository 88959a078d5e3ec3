// The one-time fills that opening a library runs on items that lack excerpt, body or position.

#include "library_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tamsorel::testing {
namespace {
namespace fs = std::filesystem;

// A JPEG whose EXIF holds a GPS position (35.5 N, 139.25 E).
std::string make_gps_jpeg(const fs::path& dir) {
    fs::path file = dir / "gps.jpg";
    std::string cmd = "convert -size 8x8 xc:green '" + file.string() + "' && exiftool -q -overwrite_original " +
                      "-GPSLatitude=35.5 -GPSLatitudeRef=N -GPSLongitude=139.25 -GPSLongitudeRef=E '" +
                      file.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::string bytes = slurp(file);
    fs::remove(file);
    return bytes;
}

struct BackfillFixture : ::testing::Test {
    CommandHarness h;
    fs::path lib = h.dir / "Old.tamsorel";
    void SetUp() override {
        h.ok("library_create", path_args(lib));
        // A fresh library has no marks until its first open; these items stand for ones an
        // older program stored without excerpt, body or position.
    }
    std::optional<std::string> meta(const std::string& key) {
        auto r = with_library(h.state, [&](Library& library) {
            return with_connection(library.db, [&](Connection& conn) {
                return conn.query_optional<std::string>("SELECT value FROM meta WHERE key = ?1",
                                                        [](const Row& row) { return row.text(0); }, key);
            });
        });
        return r.ok() ? *r : std::nullopt;
    }
    void reopen() {
        h.ok("library_close");
        h.ok("library_open", path_args(lib));
        h.wait_idle();
    }
};

TEST_F(BackfillFixture, FillsTextAndPositionOnceThenNeverAgain) {
    StoredItem text = add_item(h, "readme.txt", "  \nbackfilled words here", ItemKind::Document);
    StoredItem trashed = add_item(h, "old.md", "trashed note text", ItemKind::Note, /*trashed=*/true);
    StoredItem gone = add_item(h, "gone.csv", "a,b", ItemKind::Document);
    StoredItem photo = add_item(h, "photo.jpg", make_gps_jpeg(h.dir.path()), ItemKind::Image);
    StoredItem plain = add_item(h, "plain.png", make_png(h.dir.path()), ItemKind::Image);
    exec_sql(h, "UPDATE items SET excerpt = NULL");
    exec_sql(h, "DELETE FROM items_fts");
    exec_sql(h, "INSERT INTO items_fts (rowid, display_name, file_name, memo, body) "
                "SELECT m.rowid, i.display_name, i.file_name, '', '' FROM items i JOIN items_fts_map m ON m.item_id = i.id");
    fs::remove(gone.file);
    ASSERT_FALSE(meta("text_content_backfilled"));

    reopen();
    EXPECT_EQ(meta("text_content_backfilled"), std::optional<std::string>("1"));
    EXPECT_EQ(meta("exif_gps_backfilled"), std::optional<std::string>("1"));
    EXPECT_EQ(read_item(h, text.id)->excerpt, std::optional<std::string>("backfilled words here"));
    EXPECT_EQ(fts_find(h, "backfilled"), std::vector<std::string>{text.id});
    EXPECT_EQ(fts_find(h, "trashed note"), std::vector<std::string>{trashed.id});
    EXPECT_EQ(read_item(h, gone.id)->excerpt, std::optional<std::string>(""));  // missing file: "", not NULL
    EXPECT_FALSE(read_item(h, plain.id)->excerpt);                               // not a text file
    auto located = read_item(h, photo.id);
    ASSERT_TRUE(located->latitude && located->longitude);
    EXPECT_NEAR(*located->latitude, 35.5, 1e-9);
    EXPECT_NEAR(*located->longitude, 139.25, 1e-9);
    EXPECT_FALSE(read_item(h, plain.id)->latitude);

    // Marks of any value mean done: nothing is filled again.
    exec_sql(h, "UPDATE meta SET value = '0' WHERE key = 'text_content_backfilled'");
    exec_sql(h, "UPDATE meta SET value = '' WHERE key = 'exif_gps_backfilled'");
    exec_sql(h, "UPDATE items SET excerpt = NULL, latitude = NULL, longitude = NULL");
    reopen();
    EXPECT_FALSE(read_item(h, text.id)->excerpt);
    EXPECT_FALSE(read_item(h, photo.id)->latitude);
}

TEST_F(BackfillFixture, ItemWithoutFullTextMapRowDoesNotLockTheLibraryOut) {
    StoredItem text = add_item(h, "notes.txt", "orphaned body words", ItemKind::Document);
    exec_sql(h, "DELETE FROM meta WHERE key IN ('text_content_backfilled', 'exif_gps_backfilled')");
    exec_sql(h, "DELETE FROM items_fts_map WHERE item_id = '" + text.id + "'");
    reopen();
    ASSERT_TRUE(h.state.library);
    EXPECT_EQ(fts_find(h, "orphaned body"), std::vector<std::string>{text.id});
    EXPECT_EQ(count_rows(h, "SELECT COUNT(*) FROM items_fts_map"), 1);
}

TEST_F(BackfillFixture, FailedBackfillKeepsThePreviousLibraryOpen) {
    fs::path other = h.dir / "Other.tamsorel";
    h.ok("library_create", path_args(other));
    add_item(h, "a.txt", "text", ItemKind::Document);
    exec_sql(h, "DROP TABLE items_fts");  // the fill cannot write its rows
    h.ok("library_close");
    h.ok("library_open", path_args(lib));

    Json e = h.err("library_open", path_args(other));
    EXPECT_EQ(e["code"], "db");
    EXPECT_FALSE(fs::exists(other / ".lock"));
    EXPECT_EQ(slurp(lib / ".lock"), std::to_string(::getpid()));
    EXPECT_EQ(h.ok("library_recent")[0]["path"], lib.string());
    h.wait_idle();
}

}  // namespace
}  // namespace tamsorel::testing
