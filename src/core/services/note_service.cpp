#include "services/note_service.h"

#include "library/paths.h"
#include "library/stored_files.h"
#include "metadata/text_files.h"
#include "repository/fts_repository.h"
#include "repository/item_repository.h"
#include "services/item_service.h"
#include "services/name_rules.h"
#include "services/note_save.h"
#include "services/tag_service.h"
#include "util/blake3_hash.h"
#include "util/clock.h"
#include "util/fault_injection.h"
#include "util/file_io.h"
#include "util/ulid.h"
#include "util/unicode.h"
#include "util/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tamsorel {
namespace {

constexpr std::string_view kUntitled = "無題";

}  // namespace

Result<Item> check_editable_text_item(Library& library, std::string_view id) {
    TAM_ASSIGN(Item item, find_item(library, id));
    if (!is_text_extension(item.ext)) return AppError::invalid_input("内部エディタで開けない種別です");
    return item;
}

Result<Item> create_note(Library& library, std::string_view title, const std::vector<std::string>& tag_ids) {
    TAM_TRY(check_name_chars(title));
    std::string text = stored_name(title);
    if (text.empty()) text = kUntitled;
    const int64_t now = now_unix_seconds();

    Item item;
    item.id = new_ulid();
    item.file_name = fit_file_name(sanitize_file_name(text), "md");
    item.display_name = std::move(text);
    item.ext = "md";
    item.kind = ItemKind::Note;
    item.size = 0;
    item.excerpt = std::string();
    item.imported_at = item.modified_at = item.created_at = now;

    TAM_ASSIGN(StoredPath dir, stored_item_folder(library.root, item.id, false));
    TAM_ASSIGN(StoredFolder folder, StoredFolder::open(dir, true));
    UniqueFd file(::openat(folder.fd(), item.file_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (file.get() < 0) return AppError::io_errno(errno);
    if (file.close() != 0) return AppError::io_errno(errno);

    const std::string hash = blake3_hex("");
    Status stored = with_transaction(library.db, [&](Connection& conn) -> Status {
        // An unknown tag is the caller's mistake, named as such (the database would only say
        // that a foreign key failed); the transaction and the new folder are then undone.
        for (const std::string& tag_id : tag_ids) {
            TAM_ASSIGN(bool known, tag_exists(conn, tag_id));
            if (!known) return tag_not_found(tag_id);
        }
        TAM_TRY(insert_item(conn, item, hash, ""));
        return add_item_tag(conn, item.id, tag_ids);
    });
    if (!stored.ok()) {
        (void)remove_stored(dir);
        return std::move(stored).error();
    }
    return item;
}

Result<std::string> read_note(Library& library, std::string_view id) {
    TAM_ASSIGN(Item item, check_editable_text_item(library, id));
    TAM_ASSIGN(StoredPath at, stored_item_file(library.root, item.id, item.trashed_at.has_value(), item.file_name));
    TAM_ASSIGN(std::string text, read_stored_file(at));
    if (!is_valid_utf8(text)) return AppError::invalid_input("テキストとして開けないファイルです");
    return text;
}

Status write_note(Library& library, std::string_view id, std::string_view content,
                  std::optional<std::string_view> base) {
    TAM_ASSIGN(Item item, check_editable_text_item(library, id));
    if (item.trashed_at) return AppError::invalid_input("ゴミ箱内のファイルは編集できません");
    TAM_ASSIGN(StoredPath target, stored_item_file(library.root, item.id, false, item.file_name));
    // The save file is written and renamed inside the item's folder as reached beneath the
    // library: a link in the folder's place is refused, so nothing outside is ever written.
    TAM_ASSIGN(StoredFolder folder, StoredFolder::open(target.folder()));
    // A first look spares writing and flushing a save that is refused anyway.
    if (base) TAM_TRY(check_unchanged(folder, item.file_name, *base));
    const std::string temp = new_save_file_name();

    // The time is taken before the write and given to the file, so the recorded modification
    // time is exactly the file's and the next refresh does not see a change.
    const int64_t now = now_unix_seconds();
    int err = write_new_file(folder, temp, content, now, {FaultPoint::SaveWrite, FaultPoint::SaveSync});
    if (err == 0) err = injected_errno(FaultPoint::SaveRename);
    if (err != 0) {
        // A save file left behind would hold disk space (on a full disk, the last of it) for good.
        if (err != EEXIST) ::unlinkat(folder.fd(), temp.c_str(), 0);
        return AppError::io_errno(err);
    }
    // With a base, the last look comes after the slow write and flush (see replace_if_unchanged
    // for what it leaves open).
    Result<Replacement> replaced = base ? replace_if_unchanged(folder, temp, item.file_name, *base, content)
                                        : replace_keeping_old(folder, temp, item.file_name, content);
    if (!replaced.ok()) {
        // A refusal has dealt with the save file itself (it may hold a displaced text then).
        if (replaced.error().kind() != ErrorKind::ChangedOutside) ::unlinkat(folder.fd(), temp.c_str(), 0);
        return std::move(replaced).error();
    }
    run_test_hook(HookPoint::SaveBeforeRecord);

    const std::string hash = blake3_hex(content);
    const int64_t size = static_cast<int64_t>(content.size());
    Status recorded = with_transaction(library.db, [&](Connection& conn) -> Status {
        TAM_TRY(update_item_content(conn, item.id, size, hash, make_excerpt(content), now));
        TAM_ASSIGN(std::string memo, read_item_memo(conn, item.id));
        return update_fts_row(conn, item.id, item.display_name, item.file_name, memo, content);
    });
    // Rows refused (a full disk, say): the old text goes back, so the file still says what its
    // row says and the same save over the old text can be tried again.
    replaced.value().settle(recorded.ok());
    return recorded;
}

}  // namespace tamsorel
