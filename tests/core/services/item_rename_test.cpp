// Renaming an item: its title, its stored file's name and its full-text row.

#include "service_test.h"

#include "services/item_edits.h"
#include "services/item_service.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tamsorel::testing {
namespace {

using ItemRenameTest = ServiceTest;

// Each case expects the title trimmed for the display name, and a file name built from it with
// "/", ":", "?" and tabs turned into "_", plus the stored file's extension in lower case. A title
// of only dots gives the stem "note", and a file without an extension stays bare.
TEST_F(ItemRenameTest, NewNameFollowsCleanedTitleAndStoredExtension) {
    struct Case {
        std::string file_name;
        std::string title;
        std::string display_name;
        std::string new_file_name;
    };
    const std::vector<Case> cases = {
        {"Photo.JPG", "Photo", "Photo", "Photo.jpg"},  // a change of case alone is a rename
        {"a.png", "  旅行: 京都/奈良?  ", "旅行: 京都/奈良?", "旅行_ 京都_奈良_.png"},
        {"README", "読んでね", "読んでね", "読んでね"},  // no extension: the bare stem
        {"a.png", "...", "...", "note.png"},
        {"a.png", "名前\t付き", "名前\t付き", "名前_付き.png"},
    };
    for (const auto& c : cases) {
        Item it = add_item(library(), {.file_name = c.file_name, .content = "bytes"});
        // The rename keeps the item's id and is checked against both the returned item and the
        // stored row.
        const Item renamed = ok_value(rename_item(library(), it.id, c.title));
        EXPECT_EQ(renamed.id, it.id);
        EXPECT_EQ(renamed.display_name, c.display_name) << c.title;
        EXPECT_EQ(renamed.file_name, c.new_file_name) << c.title;
        EXPECT_EQ(renamed.modified_at, it.modified_at) << "rename keeps the modification time";
        EXPECT_EQ(read_file(files_dir(it.id) / c.new_file_name), "bytes") << c.title;
        // When the new name equals the old one, the old path is the new file, so its absence is
        // only checked when the names differ.
        if (c.new_file_name != c.file_name) {
            EXPECT_FALSE(entry_exists(files_dir(it.id) / c.file_name)) << c.title;
        }
        const Item stored = testing::find_item(library(), it.id).value();
        EXPECT_EQ(stored.display_name, c.display_name);
        EXPECT_EQ(stored.file_name, c.new_file_name);
    }
}

// "長" is 3 bytes in UTF-8, so 120 of them make 360 bytes. Cut to 84 characters that is 252 bytes,
// plus ".md" gives exactly 255, while the display name keeps all 120 characters.
TEST_F(ItemRenameTest, LongJapaneseTitleIsCutToFitOneFileName) {
    Item it = add_item(library(), {.file_name = "memo.md", .content = "本文"});
    std::string title;
    for (int i = 0; i < 120; ++i) title += "長";
    const Item renamed = ok_value(rename_item(library(), it.id, title));
    EXPECT_EQ(renamed.display_name, title);
    EXPECT_LE(renamed.file_name.size(), 255u);
    EXPECT_EQ(renamed.file_name, title.substr(0, 84 * 3) + ".md");  // whole characters only
    EXPECT_EQ(read_file(files_dir(it.id) / renamed.file_name), "本文");
}

// An empty title, spaces with a tab, and an ideographic space (U+3000) all count as blank. After
// every refusal the stored file name and the file's bytes must be untouched.
TEST_F(ItemRenameTest, RefusesBlankNamesAndUnknownIds) {
    Item it = add_item(library(), {.file_name = "a.png", .content = "data"});
    for (const std::string& blank : {std::string(""), std::string(" \t "), std::string("\u3000")}) {
        EXPECT_EQ(refused(rename_item(library(), it.id, blank)), "名前を入力してください") << blank;
    }
    EXPECT_EQ(refused(rename_item(library(), "missing-id", "x")), "アイテムが見つかりません: missing-id");
    EXPECT_EQ(testing::find_item(library(), it.id).value().file_name, "a.png");
    EXPECT_EQ(read_file(files_dir(it.id) / "a.png"), "data");
}

// After a rename, .md and .txt items are still found by words of their body and by their new
// title. The png is found only by its new file name, and its old name "pic.png" no longer matches
// any row.
TEST_F(ItemRenameTest, TextItemsKeepTheirBodySearchableOthersGetNone) {
    Item note = add_item(library(), {.file_name = "note.md", .content = "ひみつの合言葉"});
    Item txt = add_item(library(), {.file_name = "list.txt", .content = "牛乳と卵とパン"});
    Item png = add_item(library(), {.file_name = "pic.png", .content = "binary"});
    ok_value(rename_item(library(), note.id, "新しいノート"));
    ok_value(rename_item(library(), txt.id, "買い物"));
    ok_value(rename_item(library(), png.id, "写真"));
    EXPECT_EQ(fts_find(library(), "合言葉"), std::vector<std::string>{note.id});
    EXPECT_EQ(fts_find(library(), "卵とパン"), std::vector<std::string>{txt.id});
    EXPECT_EQ(fts_find(library(), "新しいノート"), std::vector<std::string>{note.id});
    EXPECT_EQ(fts_find(library(), "写真.png"), std::vector<std::string>{png.id});
    EXPECT_TRUE(fts_find(library(), "pic.png").empty());
}

// " メモ " trims to "メモ", which rebuilds the stored name "メモ.md", so the file stays in place and
// only the display name loses its spaces.
TEST_F(ItemRenameTest, SameNameRewritesRowsWithoutTouchingTheFile) {
    Item it = add_item(library(), {.file_name = "メモ.md", .content = "x"});
    const Item renamed = ok_value(rename_item(library(), it.id, " メモ "));
    EXPECT_EQ(renamed.file_name, "メモ.md");
    EXPECT_EQ(renamed.display_name, "メモ");
    EXPECT_EQ(read_file(files_dir(it.id) / "メモ.md"), "x");
}

// A trashed item's file lives under the trash folder, so the rename happens there and no files
// folder is created for it.
TEST_F(ItemRenameTest, TrashedItemIsRenamedInsideTheTrash) {
    Item it = add_item(library(), {.file_name = "a.png", .content = "p"});
    expect_ok(trash_items(library(), {it.id}));
    ok_value(rename_item(library(), it.id, "b"));
    EXPECT_EQ(read_file(trash_dir(it.id) / "b.png"), "p");
    EXPECT_FALSE(entry_exists(files_dir(it.id)));
}

// The Db failure comes after the file move, so the test checks that the file is back as "a.png"
// and the row still holds the display name "a".
TEST_F(ItemRenameTest, FailedDatabaseStepRenamesTheFileBack) {
    Item it = add_item(library(), {.file_name = "a.png", .content = "p"});
    // Without its map row the full-text step fails after the file was renamed.
    run_sql(library(), "DELETE FROM items_fts_map WHERE item_id = ?1", {it.id});
    failure(rename_item(library(), it.id, "b"), ErrorKind::Db);
    EXPECT_EQ(read_file(files_dir(it.id) / "a.png"), "p");
    EXPECT_FALSE(entry_exists(files_dir(it.id) / "b.png"));
    const Item stored = testing::find_item(library(), it.id).value();
    EXPECT_EQ(stored.file_name, "a.png");
    EXPECT_EQ(stored.display_name, "a");
}

// With the stored file gone, the rename fails as Io before the row is changed.
TEST_F(ItemRenameTest, MissingStoredFileIsAnIoErrorAndChangesNothing) {
    Item it = add_item(library(), {.file_name = "a.png", .content = "data"});
    std::filesystem::remove(files_dir(it.id) / "a.png");
    failure(rename_item(library(), it.id, "b"), ErrorKind::Io);
    EXPECT_EQ(testing::find_item(library(), it.id).value().file_name, "a.png");
}

}  // namespace
}  // namespace tamsorel::testing
