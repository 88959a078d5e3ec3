// Notes and the internal editor: creating a note, reading and saving text items.

#include "service_test.h"

#include "services/item_service.h"
#include "services/note_service.h"
#include "util/blake3_hash.h"
#include "util/fault_injection.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tamsorel::testing {
namespace {

using NoteServiceTest = ServiceTest;

// Compared with content_hash for a note whose text is empty, both when the note is created and
// after the empty text is saved, so the empty state is checked the same way twice.
const std::string kEmptyHash = "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";

// The names in an item's folder, sorted.
std::vector<std::string> folder_entries(const std::filesystem::path& dir) {
    // Every entry is listed, hidden save-file names included, so a leftover save file shows up.
    // Sorting makes the vector comparison independent of directory order.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(NoteServiceTest, JapaneseNoteIsCreatedWrittenAndReadBackUnchanged) {
    // The title is trimmed before it is used, so "  買い物メモ  " gives display name 買い物メモ and file
    // name 買い物メモ.md. A new note starts with size 0, an empty excerpt and equal imported, created
    // and modified times.
    const Item note = ok_value(create_note(library(), "  買い物メモ  ", {}));
    const std::string id = note.id;
    EXPECT_EQ(note.display_name, "買い物メモ");
    EXPECT_EQ(note.file_name, "買い物メモ.md");
    EXPECT_EQ(note.ext, "md");
    EXPECT_EQ(note.kind, ItemKind::Note);
    EXPECT_EQ(note.size, 0);
    EXPECT_EQ(note.excerpt, "");
    EXPECT_EQ(note.imported_at, note.modified_at);
    EXPECT_EQ(note.created_at, note.modified_at);
    EXPECT_EQ(ok_value(read_note(library(), id)), "");
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM items WHERE content_hash = ?1", {kEmptyHash}), 1);

    // Leading blank lines, an ideographic space, a CRLF and a four-byte emoji check that the file
    // gets the exact bytes and that the excerpt drops only the leading whitespace, keeping the
    // inner CRLF.
    const std::string text = "\n\n　牛乳と卵を買う\r\n- パン\n- 味噌 🍙";
    expect_ok(write_note(library(), id, text));
    EXPECT_EQ(ok_value(read_note(library(), id)), text);
    EXPECT_EQ(read_file(files_dir(id) / "買い物メモ.md"), text) << "written exactly as received";

    Item stored = testing::find_item(library(), id).value();
    // size is the UTF-8 byte length, not a character count: each Japanese character here takes
    // three bytes and the emoji four.
    EXPECT_EQ(stored.size, static_cast<int64_t>(text.size())) << "size counts bytes";
    EXPECT_EQ(stored.excerpt, "牛乳と卵を買う\r\n- パン\n- 味噌 🍙");
    // The row's modified_at must equal the stored file's own modification time after the write, so
    // the file and its row agree.
    EXPECT_EQ(stored.modified_at, mtime_of(files_dir(id) / "買い物メモ.md"));
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM items WHERE content_hash = ?1", {blake3_hex(text)}), 1);
    EXPECT_EQ(fts_find(library(), "卵を買う"), std::vector<std::string>{id});
    EXPECT_EQ(folder_entries(files_dir(id)), std::vector<std::string>{"買い物メモ.md"}) << "no save file left";

    // Saving the empty text brings everything back to the empty state.
    expect_ok(write_note(library(), id, ""));
    // The row is read again because the earlier copy still holds the previous save's size and
    // excerpt.
    stored = testing::find_item(library(), id).value();
    EXPECT_EQ(stored.size, 0);
    EXPECT_EQ(stored.excerpt, "");
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM items WHERE content_hash = ?1", {kEmptyHash}), 1);
    EXPECT_TRUE(fts_find(library(), "卵を買う").empty());
}

TEST_F(NoteServiceTest, TitlesBlankForbiddenAndLong) {
    // A title of only whitespace (ideographic space and tab included) falls back to 無題. A second
    // such note gets the same file name without clashing, because each note lives in its own id
    // folder.
    const Item untitled = ok_value(create_note(library(), " \u3000\t", {}));
    EXPECT_EQ(untitled.display_name, "無題");
    EXPECT_EQ(untitled.file_name, "無題.md");
    const Item again = ok_value(create_note(library(), "", {}));
    EXPECT_EQ(again.file_name, "無題.md");
    EXPECT_NE(again.id, untitled.id);
    EXPECT_TRUE(entry_exists(files_dir(again.id) / "無題.md"));
    EXPECT_TRUE(entry_exists(files_dir(untitled.id) / "無題.md"));

    // ':', '/', '<' and '>' each become '_' in the file name, while the display name keeps them.
    const Item forbidden = ok_value(create_note(library(), "予定: 10/1 <会議>", {}));
    EXPECT_EQ(forbidden.display_name, "予定: 10/1 <会議>");
    EXPECT_EQ(forbidden.file_name, "予定_ 10_1 _会議_.md");

    // 100 repeats of a three-character word make 300 characters, 900 UTF-8 bytes. That is past the
    // 255-byte bound the file name must keep while still ending in .md, and the display name stays
    // whole.
    std::string long_title;
    for (int i = 0; i < 100; ++i) long_title += "議事録";
    const Item long_note = ok_value(create_note(library(), long_title, {}));
    EXPECT_LE(long_note.file_name.size(), 255u);
    EXPECT_TRUE(long_note.file_name.ends_with(".md"));
    EXPECT_TRUE(entry_exists(files_dir(long_note.id) / long_note.file_name));
    EXPECT_EQ(long_note.display_name, long_title);
}

TEST_F(NoteServiceTest, TagsAreAttachedAndAnUnknownTagLeavesNothingBehind) {
    // t1 starts with last_used_at 7, so the test can tell whether creating a note counts as a use
    // of the tag.
    run_sql(library(), "INSERT INTO tags (id, name, created_at, last_used_at) VALUES ('t1', 'タグ', 0, 7)");
    // The same tag id given twice still yields a single item_tags row.
    const Item note = ok_value(create_note(library(), "x", {"t1", "t1"}));
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM item_tags WHERE item_id = ?1", {note.id}), 1);
    EXPECT_EQ(count_rows(library(), "SELECT last_used_at FROM tags WHERE id = 't1'"), 7)
        << "creation does not count as a use";

    // An unknown tag, alone or after a known one: an input error naming it, and no note.
    for (const std::vector<std::string>& tags : {std::vector<std::string>{"missing-tag"}, std::vector<std::string>{"t1", "missing-tag"}}) {
        SCOPED_TRACE(tags.back() + " of " + std::to_string(tags.size()));
        // When t1 comes first, a half-done creation could leave a second items row, an item_tags
        // pair or a new folder. The three checks below catch each of these.
        EXPECT_EQ(refused(create_note(library(), "z", tags)), "タグが見つかりません: missing-tag");
        EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM items"), 1);
        EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM item_tags"), 1);
        EXPECT_EQ(folder_entries(root / "files"), std::vector<std::string>{note.id}) << "the new folder is removed";
    }
}

TEST_F(NoteServiceTest, EditorOpensTextItemsOnlyAndTrashedOnesReadOnly) {
    Item json = add_item(library(), {.file_name = "data.json", .content = "{\"a\": 1}"});
    Item txt = add_item(library(), {.file_name = "readme.txt", .content = "plain"});
    Item png = add_item(library(), {.file_name = "pic.png", .content = "png"});
    // The row's ext is overwritten after creation, so check_editable_text_item sees 'TXT' rather
    // than whatever add_item derived from the file name.
    Item upper = add_item(library(), {.file_name = "x.TXT", .kind = ItemKind::Document, .content = "upper"});
    run_sql(library(), "UPDATE items SET ext = 'TXT' WHERE id = ?1", {upper.id});  // compared byte for byte

    EXPECT_EQ(ok_value(read_note(library(), json.id)), "{\"a\": 1}");
    EXPECT_EQ(ok_value(check_editable_text_item(library(), json.id)).id, json.id);
    expect_ok(write_note(library(), txt.id, "changed"));
    EXPECT_EQ(read_file(files_dir(txt.id) / "readme.txt"), "changed");
    EXPECT_EQ(fts_find(library(), "changed"), std::vector<std::string>{txt.id});

    // All three entry points must give the same refusal. The png file is read afterwards to show
    // that the refused write changed nothing.
    for (const Item& it : {png, upper}) {
        const std::string message = "内部エディタで開けない種別です";
        EXPECT_EQ(refused(check_editable_text_item(library(), it.id)), message) << it.file_name;
        EXPECT_EQ(refused(read_note(library(), it.id)), message) << it.file_name;
        EXPECT_EQ(refused(write_note(library(), it.id, "x")), message) << it.file_name;
    }
    EXPECT_EQ(read_file(files_dir(png.id) / "pic.png"), "png");
    EXPECT_EQ(refused(read_note(library(), "nope")), "アイテムが見つかりません: nope");

    // Once trashed, the item is still read from its trash folder but cannot be written. The trash
    // folder keeps the old text and holds no save file.
    expect_ok(trash_items(library(), {txt.id}));
    EXPECT_EQ(ok_value(read_note(library(), txt.id)), "changed");
    EXPECT_EQ(refused(write_note(library(), txt.id, "again")), "ゴミ箱内のファイルは編集できません");
    EXPECT_EQ(read_file(trash_dir(txt.id) / "readme.txt"), "changed");
    EXPECT_EQ(folder_entries(trash_dir(txt.id)), std::vector<std::string>{"readme.txt"});
}

TEST_F(NoteServiceTest, InvalidUtf8AndMissingFilesAreRefusedOnRead) {
    // \xff\xfe is not valid UTF-8, so read_note refuses the file as text with an input error
    // rather than an Io error.
    Item bad = add_item(library(), {.file_name = "bad.txt", .content = std::string("ok \xff\xfe bytes")});
    EXPECT_EQ(refused(read_note(library(), bad.id)), "テキストとして開けないファイルです");

    Item gone = add_item(library(), {.file_name = "gone.md", .content = "x"});
    // The row stays while its file is gone, so the read fails at the file system and reports
    // ErrorKind::Io.
    std::filesystem::remove(files_dir(gone.id) / "gone.md");
    failure(read_note(library(), gone.id), ErrorKind::Io);
}

TEST_F(NoteServiceTest, FailedSaveLeavesNothingBehindAndKeepsTheStoredFileAndRow) {
    Item it = add_item(library(), {.file_name = "a.md", .content = "before"});
    const Item before = testing::find_item(library(), it.id).value();
    // Each point makes one step of the save fail with ENOSPC: writing the save file, syncing it,
    // or renaming it over the stored one. The error message must be the plain errno text in every
    // case.
    for (const FaultPoint point : {FaultPoint::SaveWrite, FaultPoint::SaveSync, FaultPoint::SaveRename}) {
        SCOPED_TRACE(static_cast<int>(point));
        // The fault lasts only until the end of this loop pass, so each point is tested alone
        // against the same item.
        ScopedFault full_disk(point, ENOSPC);
        EXPECT_EQ(failure(write_note(library(), it.id, "after"), ErrorKind::Io).message(),
                  AppError::io_errno(ENOSPC).message());
        EXPECT_EQ(read_file(files_dir(it.id) / "a.md"), "before");
        const Item now = testing::find_item(library(), it.id).value();
        EXPECT_EQ(now.size, before.size);
        EXPECT_EQ(now.modified_at, before.modified_at);
        EXPECT_EQ(folder_entries(files_dir(it.id)), std::vector<std::string>{"a.md"}) << "no save file left";
    }

    // A real failure: a folder in the stored file's place makes the rename fail.
    Item blocked = add_item(library(), {.file_name = "b.md", .content = "x"});
    std::filesystem::remove(files_dir(blocked.id) / "b.md");
    // A file cannot be renamed onto a folder, which gives a real Io failure without injection. The
    // folder list shows that the save file was removed afterwards.
    std::filesystem::create_directories(files_dir(blocked.id) / "b.md" / "inside");
    failure(write_note(library(), blocked.id, "after"), ErrorKind::Io);
    EXPECT_EQ(folder_entries(files_dir(blocked.id)), std::vector<std::string>{"b.md"});

    // What sits at the save file's old fixed name (a folder, a link out, a stale file) is left
    // alone and does not get in the way.
    TempDir outside;
    // Both names are made before the save. The save still succeeds, leaves both entries in place
    // and does not write through the link, so nothing appears at outside/target.
    std::filesystem::create_directory(files_dir(it.id) / ".tamsorel-save.tmp");
    std::filesystem::create_symlink(outside / "target", files_dir(it.id) / ".tamsorel-save-link.tmp");
    expect_ok(write_note(library(), it.id, "after"));
    EXPECT_EQ(read_file(files_dir(it.id) / "a.md"), "after");
    EXPECT_FALSE(entry_exists(outside / "target"));
    EXPECT_EQ(folder_entries(files_dir(it.id)),
              (std::vector<std::string>{".tamsorel-save-link.tmp", ".tamsorel-save.tmp", "a.md"}));
}

TEST_F(NoteServiceTest, ChangeLandingWhileTheSaveFileIsWrittenIsCaughtBeforeTheRename) {
    // Another program changes the note after the first look: while the save file is being
    // written, or even after the last look found it unchanged; in place, by a rename onto the
    // name, or by removing it.
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> change;
        // Whether write_note must succeed after the change. When it is false, the outside change
        // must survive.
        bool saved;
    };
    // Only two changes let the save through: the same bytes written back, and a removed file with
    // nothing left to lose. "原文!" has the same 7 bytes as "原文\n", so the check cannot rest on size
    // alone.
    const std::vector<Case> cases = {
        {"written in place", [](const std::filesystem::path& f) { write_file(f, "外の行\n"); }, false},
        {"same size, other bytes", [](const std::filesystem::path& f) { write_file(f, "原文!"); }, false},
        {"replaced by a rename",
         [](const std::filesystem::path& f) {
             write_file(f.parent_path() / "other.tmp", "外の行\n");
             std::filesystem::rename(f.parent_path() / "other.tmp", f);
         },
         false},
        {"replaced by a link", [](const std::filesystem::path& f) {
             std::filesystem::remove(f);
             std::filesystem::create_symlink("/etc/hostname", f);
         },
         false},
        {"written back to the same text", [](const std::filesystem::path& f) { write_file(f, "原文\n"); }, true},
        {"removed: nothing to lose", [](const std::filesystem::path& f) { std::filesystem::remove(f); }, true},
    };
    // Every case runs at both hook points, 12 runs in all, each on a fresh item.
    for (const HookPoint when : {HookPoint::SaveBeforeLastLook, HookPoint::SaveBeforeRename})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (when == HookPoint::SaveBeforeRename ? ", after the last look" : ""));
        Item it = add_item(library(), {.file_name = "memo.md", .content = "原文\n"});
        const std::filesystem::path file = files_dir(it.id) / "memo.md";
        const Item before = testing::find_item(library(), it.id).value();
        std::string outside_text;
        {
            ScopedHook other_program(when, [&] {
                c.change(file);
                // The text is captured inside the hook, right after the change, so the check below
                // compares against what the other program wrote. Links and removed files leave it
                // empty.
                if (!std::filesystem::is_symlink(file) && entry_exists(file)) outside_text = read_file(file);
            });
            // The base is the text the item was created with, so any mismatch at save time comes
            // only from the hook's change.
            Status st = write_note(library(), it.id, "エディタの文", std::string_view("原文\n"));
            EXPECT_EQ(st.ok(), c.saved) << (st.ok() ? "" : st.error().message());
        }
        if (c.saved) {
            EXPECT_EQ(read_file(file), "エディタの文");
            continue;
        }
        // A link must stay a link with the target the other program set. It must not be followed
        // or replaced by the editor's text.
        if (std::filesystem::is_symlink(file)) {
            EXPECT_EQ(std::filesystem::read_symlink(file), "/etc/hostname") << "the link is left as it is";
        } else {
            EXPECT_EQ(read_file(file), outside_text) << "the outside change is kept";
        }
        // The row must keep its size and time, so the refused save recorded nothing.
        const Item now = testing::find_item(library(), it.id).value();
        EXPECT_EQ(now.size, before.size);
        EXPECT_EQ(now.modified_at, before.modified_at);
        // rfind with position 0 matches only names that begin with .tamsorel-save, which are the
        // save files.
        for (const std::string& name : folder_entries(files_dir(it.id)))
            EXPECT_EQ(name.rfind(".tamsorel-save", 0), std::string::npos) << "save file left: " << name;
    }
}

}  // namespace
}  // namespace tamsorel::testing
