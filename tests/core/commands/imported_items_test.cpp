// The item commands on a library made and filled the way the user does it: library_create and
// items_import, then trash, restore, rename, export and delete.

#include "command_harness.h"
#include "temp_dir.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <string>

namespace tamsorel::testing {
namespace {

TEST(ImportedItems, CreateImportRenameExportTrashRestoreDelete) {
    CommandHarness h;
    const auto root = h.dir / "写真.tamsorel";
    h.ok("library_create", Json{{"path", root.string()}}.dump());

    TempDir sources;
    write_file(sources / "旅行メモ.txt", "京都で抹茶パフェを食べた");
    // The content is not a real JPEG, yet the file is still imported as an item.
    write_file(sources / "Photo.JPG", "not really a jpeg");
    Json report = h.ok("items_import", Json{{"paths", {(sources / "旅行メモ.txt").string(),
                                                        (sources / "Photo.JPG").string()}}}.dump());
    ASSERT_EQ(report["imported"].size(), 2u) << report.dump();
    const std::string txt = report["imported"][0]["id"];
    const std::string photo = report["imported"][1]["id"];
    h.wait_idle();

    Json renamed = h.ok("item_rename", Json{{"id", photo}, {"name", "Photo"}}.dump());
    // The new name is given without an extension, and the stored file keeps the item's extension
    // in lower case.
    EXPECT_EQ(renamed["fileName"], "Photo.jpg");
    EXPECT_TRUE(entry_exists(root / "files" / photo / "Photo.jpg"));

    // The text file stays findable by its content after its rename.
    h.ok("item_rename", Json{{"id", txt}, {"name", "京都"}}.dump());
    // The search matches words inside the file, which the rename does not change.
    Json found = h.ok("items_query", Json{{"filter", {{"text", "抹茶パフェ"}}}}.dump());
    ASSERT_EQ(found["total"], 1) << found.dump();
    EXPECT_EQ(found["items"][0]["id"], txt);

    TempDir dest;
    // The same id is exported twice and both copies are written; the second copy takes a " (2)"
    // suffix instead of overwriting the first.
    EXPECT_EQ(h.ok("items_export", Json{{"ids", {txt, txt}}, {"destDir", dest.path().string()}}.dump()), 2);
    EXPECT_EQ(read_file(dest / "京都.txt"), "京都で抹茶パフェを食べた");
    EXPECT_EQ(read_file(dest / "京都 (2).txt"), "京都で抹茶パフェを食べた");

    h.ok("items_trash", Json{{"ids", {txt, photo}}}.dump());
    // A trashed item's file moves from files/<id>/ to trash/<id>/ under its current name.
    EXPECT_TRUE(entry_exists(root / "trash" / txt / "京都.txt"));
    Json in_trash = h.ok("items_query", Json{{"filter", {{"inTrash", true}}}}.dump());
    EXPECT_EQ(in_trash["total"], 2);
    h.ok("items_restore", Json{{"ids", {txt}}}.dump());
    EXPECT_TRUE(entry_exists(root / "files" / txt / "京都.txt"));

    // Permanent deletion takes both the restored item from files and the one still in the trash.
    h.ok("items_delete_permanently", Json{{"ids", {txt, photo}}}.dump());
    EXPECT_FALSE(entry_exists(root / "files" / txt));
    EXPECT_FALSE(entry_exists(root / "trash" / photo));
    EXPECT_EQ(h.ok("items_query", Json{{"filter", Json::object()}}.dump())["total"], 0);
    // After all these steps the check finds no missing files and no folders left without an item.
    Json check = h.ok("library_check");
    EXPECT_TRUE(check["missing"].empty()) << check.dump();
    EXPECT_TRUE(check["orphanDirs"].empty()) << check.dump();
}

}  // namespace
}  // namespace tamsorel::testing
