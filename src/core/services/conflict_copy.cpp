/*
 * Saves editor content as a new text item beside its note. keep_conflict_copy reads the note and
 * its tags, builds an item titled from the note's name or a checked fallback name plus the time,
 * and writes the file into a new stored folder. One transaction then inserts the item, its tags, a
 * link to the note and, when closing, an entry in a meta list. Any failure after the folder is
 * chosen removes it. take_copies_kept_on_close reads and deletes that list in one transaction.
 */
#include "services/conflict_copy.h"

#include "library/paths.h"
#include "library/stored_files.h"
#include "metadata/text_files.h"
#include "repository/item_repository.h"
#include "repository/meta_repository.h"
#include "repository/tag_repository.h"
#include "services/name_rules.h"
#include "services/note_save.h"
#include "util/blake3_hash.h"
#include "util/clock.h"
#include "util/fault_injection.h"
#include "util/ulid.h"

#include <optional>
#include <utility>

namespace tamsorel {
namespace {

constexpr std::string_view kUntitled = "無題";

// What the copy takes from its note: nothing when the note is gone.
struct NoteFacts {
    // Empty when the id names no item; tag_ids then stays empty too.
    std::optional<Item> note;
    std::vector<std::string> tag_ids;
};

Result<NoteFacts> read_note_facts(Connection& conn, std::string_view id) {
    NoteFacts facts;
    TAM_ASSIGN(facts.note, get_item(conn, id));
    if (!facts.note) return facts;
    TAM_ASSIGN(std::vector<ItemTagPair> pairs, load_item_tag_pairs(conn, {std::string(id)}));
    for (auto& pair : pairs) facts.tag_ids.push_back(std::move(pair.tag_id));
    return facts;
}

// The ids of the record kept for the next opening; a record that cannot be read counts as none.
std::vector<std::string> recorded_ids(const std::optional<std::string>& value) {
    std::vector<std::string> ids;
    if (!value) return ids;
    const Json list = Json::parse(*value, nullptr, false);
    if (!list.is_array()) return ids;
    // Entries that are not strings are skipped; the rest keep their order, repeats included.
    for (const Json& id : list)
        if (id.is_string()) ids.push_back(id.get<std::string>());
    return ids;
}

// Appends to the list already stored, so copies made before one reopening all come back. For
// example, ["A"] plus "B" is stored as ["A","B"]. It runs inside the copy's transaction.
Status record_kept_on_close(Connection& conn, const std::string& id) {
    TAM_ASSIGN(std::optional<std::string> value, read_meta_value(conn, kCopiesKeptOnCloseKey));
    Json list = Json::array();
    for (std::string& kept : recorded_ids(value)) list.push_back(std::move(kept));
    list.push_back(id);
    return set_meta_value(conn, kCopiesKeptOnCloseKey, list.dump());
}

}  // namespace

std::string conflict_copy_title(std::string_view name, int64_t unix_seconds) {
    return std::string(name) + " (競合コピー " + local_time_stamp(unix_seconds) + ")";
}

Result<Item> keep_conflict_copy(Library& library, const ConflictCopyRequest& request) {
    TAM_ASSIGN(NoteFacts facts, with_connection(library.db, [&](Connection& conn) {
                   return read_note_facts(conn, request.note_id);
               }));
    const std::optional<Item>& note = facts.note;
    // A note that is not text is refused before anything is written. A gone note skips this test.
    if (note && !is_text_extension(note->ext)) return AppError::invalid_input("内部エディタで開けない種別です");
    std::string name;
    if (note) {
        name = note->display_name;
    } else {
        // The fallback name is checked only when the note is gone. If stored_name leaves nothing,
        // kUntitled is used.
        TAM_TRY(check_name_chars(request.fallback_name));
        name = stored_name(request.fallback_name);
        if (name.empty()) name = kUntitled;
    }
    const int64_t now = now_unix_seconds();

    Item copy;
    copy.id = new_ulid();
    copy.display_name = conflict_copy_title(name, now);
    // Without a note, the copy is an "md" note.
    copy.ext = note ? note->ext : "md";
    copy.kind = note ? note->kind : ItemKind::Note;
    copy.file_name = fit_file_name(sanitize_file_name(copy.display_name), copy.ext);
    copy.size = static_cast<int64_t>(request.content.size());
    copy.excerpt = make_excerpt(request.content);
    // All four times equal the stamp in the title.
    copy.imported_at = copy.modified_at = copy.created_at = now;

    TAM_ASSIGN(StoredPath dir, stored_item_folder(library.root, copy.id, false));
    // Runs at once, gathering every failure after the folder path into one Status, so the cleanup
    // below covers them all.
    Status made = [&]() -> Status {
        TAM_ASSIGN(StoredFolder folder, StoredFolder::open(dir, true));
        // Only the write is a step of its own for tests; a failed flush takes the same way out.
        if (int err = write_new_file(folder, copy.file_name, request.content, now,
                                     {FaultPoint::CopyWrite, FaultPoint::CopyWrite}))
            return AppError::io_errno(err);
        const std::string hash = blake3_hex(request.content);
        // The rows are written only after the file exists, so no row names a file that was never
        // written.
        return with_transaction(library.db, [&](Connection& conn) -> Status {
            TAM_TRY(insert_item(conn, copy, hash, request.content));
            TAM_TRY(add_item_tag(conn, copy.id, facts.tag_ids));
            if (note) {
                if (int err = injected_errno(FaultPoint::CopyLink)) return AppError::io_errno(err);
                // Links the copy to the note; an existing link keeps its first time.
                TAM_TRY(add_item_link(conn, copy.id, note->id, now));
            }
            if (request.closing) TAM_TRY(record_kept_on_close(conn, copy.id));
            return {};
        });
    }();
    if (!made.ok()) {
        // The folder is the copy's own, new: whatever of it was made goes.
        (void)remove_stored(dir);
        return std::move(made).error();
    }
    return copy;
}

Result<std::vector<Item>> take_copies_kept_on_close(Library& library) {
    return with_transaction(library.db, [&](Connection& conn) -> Result<std::vector<Item>> {
        TAM_ASSIGN(std::optional<std::string> value, read_meta_value(conn, kCopiesKeptOnCloseKey));
        std::vector<Item> kept;
        // With no list there is nothing to delete.
        if (!value) return kept;
        for (const std::string& id : recorded_ids(value)) {
            TAM_ASSIGN(std::optional<Item> item, get_item(conn, id));
            // Ids whose items are gone are skipped. The list is deleted anyway, so each copy is
            // returned by one call only.
            if (item) kept.push_back(std::move(*item));
        }
        TAM_TRY(remove_meta_value(conn, kCopiesKeptOnCloseKey));
        return kept;
    });
}

}  // namespace tamsorel
