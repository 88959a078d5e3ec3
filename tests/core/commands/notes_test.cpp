// The note and editor commands: create, read, save.

#include "open_library_test.h"

#include "util/fault_injection.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

namespace tamsorel::testing {
namespace {

using NotesTest = OpenLibraryTest;

// The note and editor rules are the note service's (tests/core/services); here, what the
// commands take and what they reply.

TEST_F(NotesTest, JapaneseNoteIsCreatedWrittenAndReadBackUnchanged) {
    // The title is trimmed of its surrounding spaces before it becomes the display name and the
    // .md file name.
    Json note = ok("note_create", {{"title", "  買い物メモ  "}});
    const std::string id = note["id"];
    EXPECT_EQ(id.size(), 26u);
    EXPECT_EQ(note["displayName"], "買い物メモ");
    EXPECT_EQ(note["fileName"], "買い物メモ.md");
    EXPECT_EQ(note["ext"], "md");
    EXPECT_EQ(note["kind"], "note");
    EXPECT_EQ(note["size"], 0);
    EXPECT_EQ(note["excerpt"], "");
    // In a new empty note, the import, creation and modification times are all the same value.
    EXPECT_EQ(note["importedAt"], note["modifiedAt"]);
    EXPECT_EQ(note["createdAt"], note["modifiedAt"]);
    EXPECT_EQ(ok("note_read", {{"id", id}}), "");

    // The text has leading newlines, a full-width space, a CRLF line ending and an emoji, so any
    // trimming or line-ending change on save would show in the read-back below.
    const std::string text = "\n\n　牛乳と卵を買う\r\n- パン\n- 味噌 🍙";
    const Json saved = ok("note_write", {{"id", id}, {"content", text}});
    const Json after = ok("items_query", {{"filter", {{"text", "買い"}}}})["items"][0];
    // The reply is what the library now records, the same as a query gives.
    EXPECT_EQ(saved, (Json{{"size", text.size()}, {"modifiedAt", after["modifiedAt"]}}));
    // GE rather than GT, because the save may fall within the same clock tick as the creation.
    EXPECT_GE(saved["modifiedAt"].get<int64_t>(), note["modifiedAt"].get<int64_t>());
    EXPECT_EQ(ok("note_read", {{"id", id}}), text);
    EXPECT_EQ(read_file(files_dir(id) / "買い物メモ.md"), text) << "written exactly as received";

    // The item query finds it by a two-character word of its title and by its body.
    Json by_title = ok("items_query", {{"filter", {{"text", "買い"}}}});
    ASSERT_EQ(by_title["total"], 1) << by_title.dump();
    EXPECT_EQ(by_title["items"][0]["id"], id);
    // The body search includes the emoji, so text after the first line is indexed.
    Json by_body = ok("items_query", {{"filter", {{"text", "味噌 🍙"}}}});
    EXPECT_EQ(by_body["total"], 1) << by_body.dump();
}

TEST_F(NotesTest, TagsAreTakenAbsentNullOrAsAList) {
    const auto t1 = create_tag("タグ");
    // Three notes are made with tags absent, null and a one-tag list. Only the third adds an
    // item_tags row.
    for (const Json& args : {Json{{"title", "x"}}, Json{{"title", "y"}, {"tags", nullptr}},
                             Json{{"title", "z"}, {"tags", {t1}}}}) {
        ok("note_create", args);
    }
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM items"), 3);
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM item_tags"), 1);
    Json unknown = err("note_create", {{"title", "w"}, {"tags", {"missing-tag"}}});
    EXPECT_EQ(unknown["code"], "invalid_input");
    EXPECT_EQ(unknown["message"], "タグが見つかりません: missing-tag");
}

TEST_F(NotesTest, EachRefusalCarriesItsCodeAndMessage) {
    Item png = add_item(library(), {.file_name = "pic.png", .content = "png"});
    // The bytes 0xff and 0xfe never occur in valid UTF-8, so this file cannot be opened as text.
    Item bad = add_item(library(), {.file_name = "bad.txt", .content = std::string("ok \xff\xfe bytes")});
    Item gone = add_item(library(), {.file_name = "gone.md", .content = "x"});
    // The row stays but its file is deleted, so reading it fails with an io error rather than a
    // refusal.
    std::filesystem::remove(files_dir(gone.id) / "gone.md");
    Item trashed = add_item(library(), {.file_name = "t.txt", .content = "t"});
    ok("items_trash", {{"ids", {trashed.id}}});

    struct Case {
        const char* command;
        std::string id;
        std::string code;
        // An empty message means only the code is checked (see the test inside the loop).
        std::string message;  // checked when given
    };
    const std::vector<Case> cases = {
        {"note_read", png.id, "invalid_input", "内部エディタで開けない種別です"},
        {"note_write", png.id, "invalid_input", "内部エディタで開けない種別です"},
        {"note_read", "nope", "invalid_input", "アイテムが見つかりません: nope"},
        {"note_write", trashed.id, "invalid_input", "ゴミ箱内のファイルは編集できません"},
        {"note_read", bad.id, "invalid_input", "テキストとして開けないファイルです"},
        {"note_read", gone.id, "io", ""},
    };
    for (const auto& c : cases) {
        // Each case sends both id and content, so one argument object serves both note_read and
        // note_write.
        Json e = err(c.command, {{"id", c.id}, {"content", "x"}});
        EXPECT_EQ(e["code"], c.code) << c.command << " " << c.id;
        if (!c.message.empty()) {
            EXPECT_EQ(e["message"], c.message) << c.command << " " << c.id;
        }
    }
    // A trashed item can still be read, even though writing to it is refused.
    EXPECT_EQ(ok("note_read", {{"id", trashed.id}}), "t");
}

// The names in an item's folder, sorted.
std::vector<std::string> folder_entries(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    // directory_iterator gives no fixed order, hence the sort before comparing.
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(NotesTest, FailedSaveRepliesWithTheSystemError) {
    Item it = add_item(library(), {.file_name = "a.md", .content = "before"});
    // For the lifetime of this object, the save's write fails with ENOSPC.
    ScopedFault full_disk(FaultPoint::SaveWrite, ENOSPC);
    Json e = err("note_write", {{"id", it.id}, {"content", "after"}});
    EXPECT_EQ(e["code"], "io");
    EXPECT_EQ(e["message"], AppError::io_errno(ENOSPC).message());
    EXPECT_EQ(read_file(files_dir(it.id) / "a.md"), "before");
    // The folder holds only the original file afterwards, so a failed save leaves no partial file
    // behind.
    EXPECT_EQ(folder_entries(files_dir(it.id)), std::vector<std::string>{"a.md"});
}

// A save that names the text it started from never replaces a file another program changed
// since; one that names none, or a file that is gone, is written as before.
TEST_F(NotesTest, SaveFromAnOlderTextIsRefusedAndLeavesTheOutsideChange) {
    struct Case {
        const char* what;
        std::optional<std::string> outside;  // what another program writes first; nullopt: deletes it
        Json base;                            // null: the argument is left out
        bool saved;
    };
    const Case cases[] = {
        {"unchanged file, matching base", "原文\n", "原文\n", true},
        {"changed outside, old base", "原文\n外の行\n", "原文\n", false},
        {"changed outside by one byte at the end", "原文\n ", "原文\n", false},
        {"changed outside to a shorter text", "原", "原文\n", false},
        {"changed outside and back to the same text", "原文\n", "原文\n", true},
        {"no base: overwrites as before", "原文\n外の行\n", nullptr, true},
        {"file gone: nothing to lose", std::nullopt, "原文\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh item with the same starting text, so the cases cannot affect one
        // another.
        Item it = add_item(library(), {.file_name = "memo.md", .content = "原文\n"});
        const std::filesystem::path file = files_dir(it.id) / "memo.md";
        if (c.outside)
            write_file(file, *c.outside);
        else
            std::filesystem::remove(file);
        // The row as it was before the save, for checking that a refused save leaves modified_at
        // and size unchanged.
        const Item before = find_item(library(), it.id).value();

        Json args = {{"id", it.id}, {"content", "エディタの文"}};
        // A null base leaves the key out entirely. An explicit null is tested separately in the
        // chain below.
        if (!c.base.is_null()) args["base"] = c.base;
        if (c.saved) {
            // The reply's size is the byte length of the UTF-8 content.
            EXPECT_EQ(ok("note_write", args)["size"], std::string("エディタの文").size());
            EXPECT_EQ(read_file(file), "エディタの文");
            continue;
        }
        Json e = err("note_write", args);
        EXPECT_EQ(e["code"], "changed_outside");
        EXPECT_EQ(e["message"], "ファイルが他のプログラムで変更されています。エディタの内容はまだ保存されていません");
        EXPECT_EQ(read_file(file), *c.outside) << "the outside change is kept";
        EXPECT_EQ(find_item(library(), it.id).value().modified_at, before.modified_at);
        EXPECT_EQ(find_item(library(), it.id).value().size, before.size);
        EXPECT_EQ(folder_entries(files_dir(it.id)), std::vector<std::string>{"memo.md"}) << "no save file left";
    }

    // The editor's chain: each save names the text of the one before; null is no base.
    Item it = add_item(library(), {.file_name = "chain.md", .content = "a"});
    ok("note_write", {{"id", it.id}, {"content", "ab"}, {"base", "a"}});
    ok("note_write", {{"id", it.id}, {"content", "abc"}, {"base", "ab"}});
    // The file now holds "abc", so a save naming "ab" as its base is refused.
    EXPECT_EQ(err("note_write", {{"id", it.id}, {"content", "x"}, {"base", "ab"}})["code"], "changed_outside");
    // An explicit null base overwrites regardless of what the file holds.
    ok("note_write", {{"id", it.id}, {"content", "abcd"}, {"base", nullptr}});
    EXPECT_EQ(read_file(files_dir(it.id) / "chain.md"), "abcd");
}

// The conflict copy's command: what it takes and replies; a copy made while closing is named by
// the next opening of the library, once. (Its rules are the service's.)
TEST_F(NotesTest, ConflictCopyMadeWhileClosingIsNamedByTheNextOpening) {
    const std::string tag = create_tag("旅行");
    // The tag is on the original, so the check below shows the copy receiving it too.
    Item note = add_item(library(), {.file_name = "旅のメモ.txt", .content = "元", .tag_ids = {tag}});
    Json copy = ok("note_keep_conflict_copy",
                   {{"id", note.id}, {"content", "打った行"}, {"name", "旅のメモ"}, {"closing", true}});
    EXPECT_EQ(copy["ext"], "txt");
    EXPECT_EQ(copy["size"], std::string("打った行").size());
    EXPECT_EQ(ok("note_read", {{"id", copy["id"]}}), "打った行");
    EXPECT_EQ(ok("items_tags", {{"itemIds", Json::array({copy["id"]})}}), Json::parse(R"([{"tagId":")" + tag + R"(","count":1}])"));
    // The copy links back to the original, so it shows up among the original's backlinks.
    EXPECT_EQ(ok("item_links", {{"id", note.id}})["backlinks"][0]["id"], copy["id"]);
    // A copy made without closing must not be listed at the next opening, which is why the list
    // below has exactly one entry.
    ok("note_keep_conflict_copy", {{"id", note.id}, {"content", "開いている間"}});
    // The raw call is used because this refusal's reply is a plain JSON string, not a code and
    // message object.
    const Reply not_a_flag = h.call("note_keep_conflict_copy",
                                    Json{{"id", note.id}, {"content", "x"}, {"closing", "yes"}}.dump());
    EXPECT_FALSE(not_a_flag.ok);
    EXPECT_NE(Json::parse(not_a_flag.json).get<std::string>().find("真偽値が必要ですが、文字列 \"yes\" が渡されました"),
              std::string::npos)
        << not_a_flag.json;

    const Json path = {{"path", root.string()}};
    close_library();
    Json info = ok("library_open", path);
    ASSERT_EQ(info["keptOnClose"].size(), 1u) << info.dump();
    // The next opening reports the copy made while closing, identical to the copy command's reply.
    EXPECT_EQ(info["keptOnClose"][0], copy);
    close_library();
    // A second opening lists nothing, so each copy is reported only once.
    EXPECT_EQ(ok("library_open", path)["keptOnClose"], Json::array()) << "named once";
}

}  // namespace
}  // namespace tamsorel::testing
