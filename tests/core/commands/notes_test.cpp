// Notes and the internal editor: create, read, save.

#include "open_library_test.h"

#include "util/blake3_hash.h"
#include "util/fault_injection.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace tamsorel::testing {
namespace {

using NotesTest = OpenLibraryTest;

const std::string kEmptyHash = "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";

TEST_F(NotesTest, JapaneseNoteIsCreatedWrittenAndReadBackUnchanged) {
    Json note = ok("note_create", {{"title", "  買い物メモ  "}});
    const std::string id = note["id"];
    EXPECT_EQ(id.size(), 26u);
    EXPECT_EQ(note["displayName"], "買い物メモ");
    EXPECT_EQ(note["fileName"], "買い物メモ.md");
    EXPECT_EQ(note["ext"], "md");
    EXPECT_EQ(note["kind"], "note");
    EXPECT_EQ(note["size"], 0);
    EXPECT_EQ(note["excerpt"], "");
    EXPECT_EQ(note["importedAt"], note["modifiedAt"]);
    EXPECT_EQ(note["createdAt"], note["modifiedAt"]);
    EXPECT_EQ(ok("note_read", {{"id", id}}), "");
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM items WHERE content_hash = ?1", {kEmptyHash}), 1);

    const std::string text = "\n\n　牛乳と卵を買う\r\n- パン\n- 味噌 🍙";
    EXPECT_EQ(ok("note_write", {{"id", id}, {"content", text}}), Json(nullptr));
    EXPECT_EQ(ok("note_read", {{"id", id}}), text);
    EXPECT_EQ(read_file(files_dir(id) / "買い物メモ.md"), text) << "written exactly as received";

    Item stored = find_item(library(), id).value();
    EXPECT_EQ(stored.size, static_cast<int64_t>(text.size())) << "size counts bytes";
    EXPECT_EQ(stored.excerpt, "牛乳と卵を買う\r\n- パン\n- 味噌 🍙");
    EXPECT_EQ(stored.modified_at, mtime_of(files_dir(id) / "買い物メモ.md"));
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM items WHERE content_hash = ?1", {blake3_hex(text)}), 1);
    EXPECT_EQ(fts_find(library(), "卵を買う"), std::vector<std::string>{id});
    EXPECT_TRUE(entry_exists(files_dir(id) / ".tamsorel-save.tmp") == false);

    // The item query finds it by a two-character word of its title and by its body.
    Json by_title = ok("items_query", {{"filter", {{"text", "買い"}}}});
    ASSERT_EQ(by_title["total"], 1) << by_title.dump();
    EXPECT_EQ(by_title["items"][0]["id"], id);
    Json by_body = ok("items_query", {{"filter", {{"text", "味噌 🍙"}}}});
    EXPECT_EQ(by_body["total"], 1) << by_body.dump();

    // Saving the empty text brings everything back to the empty state.
    ok("note_write", {{"id", id}, {"content", ""}});
    stored = find_item(library(), id).value();
    EXPECT_EQ(stored.size, 0);
    EXPECT_EQ(stored.excerpt, "");
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM items WHERE content_hash = ?1", {kEmptyHash}), 1);
    EXPECT_TRUE(fts_find(library(), "卵を買う").empty());
}

TEST_F(NotesTest, TitlesBlankForbiddenAndLong) {
    Json untitled = ok("note_create", {{"title", " \u3000\t"}});
    EXPECT_EQ(untitled["displayName"], "無題");
    EXPECT_EQ(untitled["fileName"], "無題.md");
    Json again = ok("note_create", {{"title", ""}});
    EXPECT_EQ(again["fileName"], "無題.md");
    EXPECT_NE(again["id"], untitled["id"]);
    EXPECT_TRUE(entry_exists(files_dir(again["id"]) / "無題.md"));
    EXPECT_TRUE(entry_exists(files_dir(untitled["id"]) / "無題.md"));

    Json forbidden = ok("note_create", {{"title", "予定: 10/1 <会議>"}});
    EXPECT_EQ(forbidden["displayName"], "予定: 10/1 <会議>");
    EXPECT_EQ(forbidden["fileName"], "予定_ 10_1 _会議_.md");

    std::string long_title;
    for (int i = 0; i < 100; ++i) long_title += "議事録";
    Json long_note = ok("note_create", {{"title", long_title}});
    std::string file_name = long_note["fileName"];
    EXPECT_LE(file_name.size(), 255u);
    EXPECT_TRUE(file_name.ends_with(".md"));
    EXPECT_TRUE(entry_exists(files_dir(long_note["id"]) / file_name));
    EXPECT_EQ(long_note["displayName"], long_title);
}

TEST_F(NotesTest, TagsAreAttachedAndAnUnknownTagLeavesNothingBehind) {
    run_sql(library(), "INSERT INTO tags (id, name, created_at, last_used_at) VALUES ('t1', 'タグ', 0, 7)");
    Json note = ok("note_create", {{"title", "x"}, {"tags", {"t1", "t1"}}});
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM item_tags WHERE item_id = ?1", {note["id"]}), 1);
    EXPECT_EQ(count_rows(library(), "SELECT last_used_at FROM tags WHERE id = 't1'"), 7)
        << "creation does not count as a use";
    ok("note_create", {{"title", "y"}, {"tags", nullptr}});

    // An unknown tag, alone or after a known one: an input error naming it, and no note.
    for (const Json& tags : {Json{"missing-tag"}, Json{"t1", "missing-tag"}}) {
        SCOPED_TRACE(tags.dump());
        Json e = err("note_create", {{"title", "z"}, {"tags", tags}});
        EXPECT_EQ(e["code"], "invalid_input");
        EXPECT_EQ(e["message"], "タグが見つかりません: missing-tag");
        EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM items"), 2);
        EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM item_tags"), 1);
        size_t folders = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(root / "files")) ++folders;
        EXPECT_EQ(folders, 2u);
    }
}

TEST_F(NotesTest, EditorOpensTextItemsOnlyAndTrashedOnesReadOnly) {
    Item json = add_item(library(), {.file_name = "data.json", .content = "{\"a\": 1}"});
    Item txt = add_item(library(), {.file_name = "readme.txt", .content = "plain"});
    Item png = add_item(library(), {.file_name = "pic.png", .content = "png"});
    Item upper = add_item(library(), {.file_name = "x.TXT", .kind = ItemKind::Document, .content = "upper"});
    run_sql(library(), "UPDATE items SET ext = 'TXT' WHERE id = ?1", {upper.id});  // compared byte for byte

    EXPECT_EQ(ok("note_read", {{"id", json.id}}), "{\"a\": 1}");
    ok("note_write", {{"id", txt.id}, {"content", "changed"}});
    EXPECT_EQ(read_file(files_dir(txt.id) / "readme.txt"), "changed");
    EXPECT_EQ(fts_find(library(), "changed"), std::vector<std::string>{txt.id});

    for (const Item& it : {png, upper}) {
        for (const char* name : {"note_read", "note_write"}) {
            Json e = err(name, {{"id", it.id}, {"content", "x"}});
            EXPECT_EQ(e["code"], "invalid_input");
            EXPECT_EQ(e["message"], "内部エディタで開けない種別です");
        }
    }
    EXPECT_EQ(read_file(files_dir(png.id) / "pic.png"), "png");
    EXPECT_EQ(err("note_read", {{"id", "nope"}})["message"], "アイテムが見つかりません: nope");

    ok("items_trash", {{"ids", {txt.id}}});
    EXPECT_EQ(ok("note_read", {{"id", txt.id}}), "changed");
    Json e = err("note_write", {{"id", txt.id}, {"content", "again"}});
    EXPECT_EQ(e["code"], "invalid_input");
    EXPECT_EQ(e["message"], "ゴミ箱内のファイルは編集できません");
    EXPECT_EQ(read_file(trash_dir(txt.id) / "readme.txt"), "changed");
    EXPECT_FALSE(entry_exists(trash_dir(txt.id) / ".tamsorel-save.tmp"));
}

TEST_F(NotesTest, InvalidUtf8AndMissingFilesAreRefusedOnRead) {
    Item bad = add_item(library(), {.file_name = "bad.txt", .content = std::string("ok \xff\xfe bytes")});
    Json e = err("note_read", {{"id", bad.id}});
    EXPECT_EQ(e["code"], "invalid_input");
    EXPECT_EQ(e["message"], "テキストとして開けないファイルです");

    Item gone = add_item(library(), {.file_name = "gone.md", .content = "x"});
    std::filesystem::remove(files_dir(gone.id) / "gone.md");
    EXPECT_EQ(err("note_read", {{"id", gone.id}})["code"], "io");
}

// The names in an item's folder, sorted.
std::vector<std::string> folder_entries(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(NotesTest, FailedSaveLeavesNothingBehindAndKeepsTheStoredFileAndRow) {
    Item it = add_item(library(), {.file_name = "a.md", .content = "before"});
    const Item before = find_item(library(), it.id).value();
    const FaultPoint points[] = {FaultPoint::SaveWrite, FaultPoint::SaveSync, FaultPoint::SaveRename};
    for (const FaultPoint point : points) {
        SCOPED_TRACE(static_cast<int>(point));
        ScopedFault full_disk(point, ENOSPC);
        Json e = err("note_write", {{"id", it.id}, {"content", "after"}});
        EXPECT_EQ(e["code"], "io");
        EXPECT_EQ(e["message"], AppError::io_errno(ENOSPC).message());
        EXPECT_EQ(read_file(files_dir(it.id) / "a.md"), "before");
        EXPECT_EQ(find_item(library(), it.id).value().size, before.size);
        EXPECT_EQ(find_item(library(), it.id).value().modified_at, before.modified_at);
        EXPECT_EQ(folder_entries(files_dir(it.id)), std::vector<std::string>{"a.md"}) << "no save file left";
    }

    // A real failure: a folder in the stored file's place makes the rename fail.
    Item blocked = add_item(library(), {.file_name = "b.md", .content = "x"});
    std::filesystem::remove(files_dir(blocked.id) / "b.md");
    std::filesystem::create_directories(files_dir(blocked.id) / "b.md" / "inside");
    EXPECT_EQ(err("note_write", {{"id", blocked.id}, {"content", "after"}})["code"], "io");
    EXPECT_EQ(folder_entries(files_dir(blocked.id)), std::vector<std::string>{"b.md"});

    // What sits at the save file's old fixed name (a folder, a link out, a stale file) is left
    // alone and does not get in the way.
    TempDir outside;
    std::filesystem::create_directory(files_dir(it.id) / ".tamsorel-save.tmp");
    std::filesystem::create_symlink(outside / "target", files_dir(it.id) / ".tamsorel-save-link.tmp");
    ok("note_write", {{"id", it.id}, {"content", "after"}});
    EXPECT_EQ(read_file(files_dir(it.id) / "a.md"), "after");
    EXPECT_FALSE(entry_exists(outside / "target"));
    EXPECT_EQ(folder_entries(files_dir(it.id)),
              (std::vector<std::string>{".tamsorel-save-link.tmp", ".tamsorel-save.tmp", "a.md"}));
}

}  // namespace
}  // namespace tamsorel::testing
