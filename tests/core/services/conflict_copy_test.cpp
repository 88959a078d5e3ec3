// The conflict copy: the editor's text kept beside a note it could not go into, made whole or
// not at all, and the record of the copies made while closing.

#include "query_checks.h"
#include "service_test.h"

#include "library/library.h"
#include "repository/tag_repository.h"
#include "services/conflict_copy.h"
#include "services/item_links.h"
#include "util/blake3_hash.h"
#include "util/fault_injection.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamsorel::testing {
namespace {

using ConflictCopyTest = ServiceTest;

// Collects the tag ids attached to one item through load_item_tag_pairs on a single connection.
// The result is sorted so that comparisons do not depend on the order the rows come back in.
std::vector<std::string> tag_ids_of(Library& library, const std::string& id) {
    std::vector<std::string> ids;
    expect_ok(with_connection(library.db, [&](Connection& conn) -> Status {
        TAM_ASSIGN(std::vector<ItemTagPair> pairs, load_item_tag_pairs(conn, {id}));
        for (auto& p : pairs) ids.push_back(p.tag_id);
        return {};
    }));
    return sorted(ids);
}

// Gives the ids of the items that link to the given one, in the order item_links returns its
// backlinks. The lookup result goes through ok_value.
std::vector<std::string> backlink_ids(Library& library, const std::string& id) {
    std::vector<std::string> ids;
    for (const ItemView& v : ok_value(item_links(library, id)).backlinks) ids.push_back(v.item.id);
    return ids;
}

// Counts the entries directly under root/files. Tests take the count before and after a call to
// see whether it left anything behind on disk.
size_t item_folders(const std::filesystem::path& root) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(root / "files")) ++n;
    return n;
}

// Local time is the reader's: the title is checked in one fixed zone.
class TimeZone {
public:
    // Keeps any existing TZ value before overriding it. tzset makes local-time conversions use the
    // new zone at once.
    explicit TimeZone(const char* zone) {
        if (const char* was = std::getenv("TZ")) saved_ = was;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Puts back the earlier TZ, or removes TZ when none was set, then calls tzset again so later
    // tests see the process's own zone.
    ~TimeZone() {
        if (saved_) ::setenv("TZ", saved_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty when TZ was unset at construction, which tells the destructor to unset rather than
    // restore.
    std::optional<std::string> saved_;
};

TEST_F(ConflictCopyTest, TitleNamesTheNoteAndTheLocalTime) {
    TimeZone tokyo("Asia/Tokyo");
    // 1'700'000'000 is 22:13:20 UTC on the day before. Tokyo's fixed +9 hours moves it to 07.13.20
    // the next day, so the title shows the reader's local clock with dots between the time fields.
    EXPECT_EQ(conflict_copy_title("旅のメモ", 1'700'000'000), "旅のメモ (競合コピー 2023-11-15 07.13.20)");
}

TEST_F(ConflictCopyTest, CopyHoldsTheTextWithTheNotesExtensionKindAndTagsAndLinksToIt) {
    const Tag trip = add_tag(library(), "旅行");
    const Tag work = add_tag(library(), "仕事");
    struct Case {
        const char* file_name;
        std::vector<std::string> tags;
        std::string ext;
        ItemKind kind;
    };
    // There is one case per kind, so the copy must take its extension and kind from the note
    // rather than fall back to a markdown note.
    const std::vector<Case> cases = {
        {"旅のメモ.md", {trip.id, work.id}, "md", ItemKind::Note},
        {"todo.txt", {work.id}, "txt", ItemKind::Document},
        {"設定.json", {}, "json", ItemKind::Other},
    };
    // The leading newline and spaces, the second line and the four-byte emoji check that the file
    // keeps the text byte for byte. The excerpt drops the leading blank space.
    const std::string text = "\n  外で書き換えられる前に打った行\n二行目 🍙";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file_name);
        const Item note = add_item(library(), {.file_name = c.file_name, .kind = c.kind, .content = "元の行",
                                               .tag_ids = c.tags});
        // Each case adds a fresh note, so the backlink check below sees only this case's copy.
        const Item copy = ok_value(keep_conflict_copy(library(), {.note_id = note.id, .content = text}));

        EXPECT_TRUE(copy.display_name.starts_with(note.display_name + " (競合コピー ")) << copy.display_name;
        EXPECT_EQ(copy.ext, c.ext);
        EXPECT_EQ(copy.kind, c.kind);
        EXPECT_TRUE(copy.file_name.ends_with("." + c.ext)) << copy.file_name;
        EXPECT_EQ(read_file(files_dir(copy.id) / copy.file_name), text);
        // The original note's file still holds its old text.
        EXPECT_EQ(read_file(files_dir(note.id) / note.file_name), "元の行") << "the note is left as it is";

        const Item stored = testing::find_item(library(), copy.id).value();
        EXPECT_EQ(stored, copy) << "the reply is the row";
        // The size is the UTF-8 byte count of the text, not its character count.
        EXPECT_EQ(stored.size, static_cast<int64_t>(text.size()));
        EXPECT_EQ(stored.excerpt, "外で書き換えられる前に打った行\n二行目 🍙");
        // The stored hash is the BLAKE3 hex digest of exactly the bytes written.
        EXPECT_EQ(content_hash_of(library(), copy.id), blake3_hex(text));
        const std::vector<std::string> found = fts_find(library(), "打った行");
        EXPECT_NE(std::find(found.begin(), found.end(), copy.id), found.end()) << "its text is searchable";

        EXPECT_EQ(tag_ids_of(library(), copy.id), sorted(c.tags));
        // Exactly one backlink, running from the copy to the note.
        EXPECT_EQ(backlink_ids(library(), note.id), std::vector<std::string>{copy.id});
    }
}

TEST_F(ConflictCopyTest, TrashedNoteKeepsItsTagsAndLinkAndAGoneNoteGivesAPlainMarkdownNote) {
    const Tag tag = add_tag(library(), "旅行");
    // The trashed note keeps a tag, so the test can show that trash does not stop tags and the
    // link from carrying over.
    const Item trashed = add_item(library(), {.file_name = "捨てた.txt", .content = "x", .trashed_at = 1'700'000'100,
                                              .tag_ids = {tag.id}});
    const Item from_trashed = ok_value(keep_conflict_copy(library(), {.note_id = trashed.id, .content = "打った"}));
    EXPECT_EQ(from_trashed.ext, "txt");
    // The copy is made live even though its note is in the trash.
    EXPECT_FALSE(from_trashed.trashed_at.has_value()) << "the copy is outside the trash";
    EXPECT_EQ(tag_ids_of(library(), from_trashed.id), std::vector<std::string>{tag.id});
    EXPECT_EQ(backlink_ids(library(), trashed.id), std::vector<std::string>{from_trashed.id});

    // The id matches no item, so the name comes from fallback_name. The surrounding spaces are
    // trimmed, as the prefix check shows.
    const Item gone = ok_value(keep_conflict_copy(
        library(), {.note_id = "01hzzzzzzzzzzzzzzzzzzzzzzz", .content = "残す", .fallback_name = "  消えたメモ "}));
    EXPECT_TRUE(gone.display_name.starts_with("消えたメモ (競合コピー ")) << gone.display_name;
    EXPECT_EQ(gone.ext, "md");
    EXPECT_EQ(gone.kind, ItemKind::Note);
    EXPECT_EQ(read_file(files_dir(gone.id) / gone.file_name), "残す");
    // With no note there is nothing to link to and no tags to copy.
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM item_links WHERE from_id = ?1", {gone.id}), 0);
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM item_tags WHERE item_id = ?1", {gone.id}), 0);

    // With neither a note nor a fallback name, the title starts with the default name.
    const Item unnamed = ok_value(keep_conflict_copy(library(), {.note_id = "nope", .content = ""}));
    EXPECT_TRUE(unnamed.display_name.starts_with("無題 (競合コピー ")) << unnamed.display_name;
}

TEST_F(ConflictCopyTest, ItemTheEditorCannotOpenIsRefusedAndNothingIsMade) {
    const Item png = add_item(library(), {.file_name = "pic.png", .content = "png"});
    const size_t folders = item_folders(root);
    // A png cannot be opened by the editor, so the call is refused before anything is written.
    EXPECT_EQ(refused(keep_conflict_copy(library(), {.note_id = png.id, .content = "x"})), "内部エディタで開けない種別です");
    // Only the png's own row exists.
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM items"), 1);
    EXPECT_EQ(item_folders(root), folders);
}

TEST_F(ConflictCopyTest, FailedStepLeavesNothingOfTheCopy) {
    const Tag tag = add_tag(library(), "旅行");
    const Item note = add_item(library(), {.file_name = "メモ.md", .content = "元", .tag_ids = {tag.id}});
    // Writing the file and creating the link are both made to fail in turn. Each must undo every
    // earlier step.
    for (FaultPoint point : {FaultPoint::CopyWrite, FaultPoint::CopyLink}) {
        SCOPED_TRACE(static_cast<int>(point));
        const size_t folders = item_folders(root);
        {
            // The fault is live only inside this block, so the checks after it run without it.
            ScopedFault fault(point, ENOSPC);
            // closing is set, so a failure must also leave no record for
            // take_copies_kept_on_close.
            const AppError e = failure(keep_conflict_copy(library(), {.note_id = note.id, .content = "打った", .closing = true}),
                                       ErrorKind::Io);
            EXPECT_NE(e.message(), "");
        }
        EXPECT_EQ(item_folders(root), folders) << "no folder left";
        EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM items"), 1);
        // The single full-text entry is the note's own.
        EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM items_fts_map"), 1);
        EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM item_tags"), 1);
        EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM item_links"), 0);
        // Taking the records also clears them, so each pass starts with none.
        EXPECT_TRUE(ok_value(take_copies_kept_on_close(library())).empty()) << "no record of a copy that is not there";
    }
    // The same call with nothing in the way makes the copy.
    ok_value(keep_conflict_copy(library(), {.note_id = note.id, .content = "打った"}));
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM items"), 2);
}

TEST_F(ConflictCopyTest, CopiesMadeWhileClosingAreNamedOnceAtTheNextOpening) {
    const Item note = add_item(library(), {.file_name = "メモ.md", .content = "元"});
    const Item first = ok_value(keep_conflict_copy(library(), {.note_id = note.id, .content = "一", .closing = true}));
    // A copy made while not closing is never recorded.
    ok_value(keep_conflict_copy(library(), {.note_id = note.id, .content = "開いている間", .closing = false}));
    const Item removed = ok_value(keep_conflict_copy(library(), {.note_id = note.id, .content = "消す", .closing = true}));
    const Item last = ok_value(keep_conflict_copy(library(), {.note_id = note.id, .content = "三", .closing = true}));
    // The row is removed directly, so a record remains for a copy that no longer exists.
    run_sql(library(), "DELETE FROM items WHERE id = ?1", {removed.id});

    // The records outlive closing and reopening the library.
    lib.reset();
    lib = ok_value(open_library(root));
    ASSERT_TRUE(lib);
    std::vector<std::string> kept;
    for (const Item& item : ok_value(take_copies_kept_on_close(library()))) kept.push_back(item.id);
    // Only records whose items still exist are returned, in the order they were made.
    EXPECT_EQ(kept, (std::vector<std::string>{first.id, last.id})) << "in the order made, the removed one left out";
    // A second take finds nothing.
    EXPECT_TRUE(ok_value(take_copies_kept_on_close(library())).empty()) << "named once";
}

}  // namespace
}  // namespace tamsorel::testing
