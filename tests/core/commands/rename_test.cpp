// Renaming an item: its title, its stored file's name and its full-text row.

#include "open_library_test.h"

namespace tamsorel::testing {
namespace {

using RenameTest = OpenLibraryTest;

TEST_F(RenameTest, NewNameFollowsCleanedTitleAndStoredExtension) {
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
        Json renamed = ok("item_rename", {{"id", it.id}, {"name", c.title}});
        EXPECT_EQ(renamed["displayName"], c.display_name) << c.title;
        EXPECT_EQ(renamed["fileName"], c.new_file_name) << c.title;
        EXPECT_EQ(renamed["id"], it.id);
        EXPECT_EQ(renamed["modifiedAt"], it.modified_at) << "rename keeps the modification time";
        EXPECT_EQ(read_file(files_dir(it.id) / c.new_file_name), "bytes") << c.title;
        if (c.new_file_name != c.file_name) {
            EXPECT_FALSE(entry_exists(files_dir(it.id) / c.file_name)) << c.title;
        }
        Item stored = find_item(library(), it.id).value();
        EXPECT_EQ(stored.display_name, c.display_name);
        EXPECT_EQ(stored.file_name, c.new_file_name);
    }
}

TEST_F(RenameTest, LongJapaneseTitleIsCutToFitOneFileName) {
    Item it = add_item(library(), {.file_name = "memo.md", .content = "本文"});
    std::string title;
    for (int i = 0; i < 120; ++i) title += "長";
    Json renamed = ok("item_rename", {{"id", it.id}, {"name", title}});
    EXPECT_EQ(renamed["displayName"], title);
    std::string file_name = renamed["fileName"];
    EXPECT_LE(file_name.size(), 255u);
    EXPECT_TRUE(file_name.ends_with(".md"));
    EXPECT_EQ(file_name, std::string(title.substr(0, 84 * 3)) + ".md");
    EXPECT_EQ(read_file(files_dir(it.id) / file_name), "本文");
}

TEST_F(RenameTest, RefusesBlankNamesAndUnknownIds) {
    Item it = add_item(library(), {.file_name = "a.png", .content = "data"});
    for (const std::string& blank : {std::string(""), std::string(" \t "), std::string("\u3000")}) {
        Json e = err("item_rename", {{"id", it.id}, {"name", blank}});
        EXPECT_EQ(e["code"], "invalid_input");
        EXPECT_EQ(e["message"], "名前を入力してください");
    }
    Json e = err("item_rename", {{"id", "missing-id"}, {"name", "x"}});
    EXPECT_EQ(e["message"], "アイテムが見つかりません: missing-id");
    EXPECT_EQ(find_item(library(), it.id).value().file_name, "a.png");
}

TEST_F(RenameTest, TextItemsKeepTheirBodySearchableOthersGetNone) {
    Item note = add_item(library(), {.file_name = "note.md", .content = "ひみつの合言葉"});
    Item txt = add_item(library(), {.file_name = "list.txt", .content = "牛乳と卵とパン"});
    Item png = add_item(library(), {.file_name = "pic.png", .content = "binary"});
    ok("item_rename", {{"id", note.id}, {"name", "新しいノート"}});
    ok("item_rename", {{"id", txt.id}, {"name", "買い物"}});
    ok("item_rename", {{"id", png.id}, {"name", "写真"}});
    EXPECT_EQ(fts_find(library(), "合言葉"), std::vector<std::string>{note.id});
    EXPECT_EQ(fts_find(library(), "卵とパン"), std::vector<std::string>{txt.id});
    EXPECT_EQ(fts_find(library(), "新しいノート"), std::vector<std::string>{note.id});
    EXPECT_EQ(fts_find(library(), "写真.png"), std::vector<std::string>{png.id});
    EXPECT_TRUE(fts_find(library(), "pic.png").empty());
}

TEST_F(RenameTest, SameNameRewritesRowsWithoutTouchingTheFile) {
    Item it = add_item(library(), {.file_name = "メモ.md", .content = "x"});
    Json renamed = ok("item_rename", {{"id", it.id}, {"name", " メモ "}});
    EXPECT_EQ(renamed["fileName"], "メモ.md");
    EXPECT_EQ(renamed["displayName"], "メモ");
    EXPECT_EQ(read_file(files_dir(it.id) / "メモ.md"), "x");
}

TEST_F(RenameTest, TrashedItemIsRenamedInsideTheTrash) {
    Item it = add_item(library(), {.file_name = "a.png", .content = "p"});
    ok("items_trash", {{"ids", {it.id}}});
    ok("item_rename", {{"id", it.id}, {"name", "b"}});
    EXPECT_EQ(read_file(trash_dir(it.id) / "b.png"), "p");
    EXPECT_FALSE(entry_exists(files_dir(it.id)));
}

TEST_F(RenameTest, FailedDatabaseStepRenamesTheFileBack) {
    Item it = add_item(library(), {.file_name = "a.png", .content = "p"});
    // Without its map row the full-text step fails after the file was renamed.
    run_sql(library(), "DELETE FROM items_fts_map WHERE item_id = ?1", {it.id});
    Json e = err("item_rename", {{"id", it.id}, {"name", "b"}});
    EXPECT_EQ(e["code"], "db");
    EXPECT_EQ(read_file(files_dir(it.id) / "a.png"), "p");
    EXPECT_FALSE(entry_exists(files_dir(it.id) / "b.png"));
    Item stored = find_item(library(), it.id).value();
    EXPECT_EQ(stored.file_name, "a.png");
    EXPECT_EQ(stored.display_name, "a");
}

TEST_F(RenameTest, MissingStoredFileIsAnIoErrorAndChangesNothing) {
    Item it = add_item(library(), {.file_name = "a.png", .content = "data"});
    std::filesystem::remove(files_dir(it.id) / "a.png");
    Json e = err("item_rename", {{"id", it.id}, {"name", "b"}});
    EXPECT_EQ(e["code"], "io");
    EXPECT_EQ(find_item(library(), it.id).value().file_name, "a.png");
}

}  // namespace
}  // namespace tamsorel::testing
