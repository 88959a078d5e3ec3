#include "services/item_service.h"

#include "app/logging.h"
#include "library/paths.h"
#include "library/stored_files.h"
#include "repository/item_repository.h"
#include "services/export_copy.h"
#include "util/clock.h"
#include "util/fault_injection.h"
#include "util/unicode.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>

namespace tamsorel {
namespace {

using IdNames = std::vector<std::pair<std::string, std::string>>;

void warn_move_failed(bool to_trash, const std::string& id, const std::string& text) {
    if (to_trash) {
        log::warn(log::kTargetItemService, "ゴミ箱への実体移動に失敗 ({}): {}", id, text);
    } else {
        log::warn(log::kTargetItemService, "ゴミ箱からの復元移動に失敗 ({}): {}", id, text);
    }
}

// Whether an item's folder has an entry in `area`: a folder, or a link in its place (which is
// moved or removed as the link itself, never entered).
bool has_entry(const StoredFolder& area, const std::string& id) {
    struct stat st {};
    return ::fstatat(area.fd(), id.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// An area folder ("files", "trash") as opened for one command, and which items' folders it
// holds. An area that holds no more entries than there are items to look for (a trash of a few
// folders, an area whose items have no folders) is read once, which costs less than one fstatat
// per item; a larger one (the files of a large library) is asked once per item, as is every area
// for a short list.
class AreaEntries {
public:
    // `folder` nullopt: the area does not exist, so it holds nothing.
    AreaEntries(std::optional<StoredFolder> folder, std::size_t looked_for) : folder_(std::move(folder)) {
        if (folder_ && looked_for >= kReadFrom) names_ = entry_names_up_to(*folder_, looked_for);
    }
    bool has(const std::string& id) const {
        if (!folder_) return false;
        return names_ ? names_->contains(id) : has_entry(*folder_, id);
    }
    // The entry was moved away: an id given twice finds nothing the second time.
    void moved(const std::string& id) {
        if (names_) names_->erase(id);
    }
    // Only for an area that has an entry.
    const StoredFolder& folder() const { return *folder_; }

private:
    static constexpr std::size_t kReadFrom = 64;
    std::optional<StoredFolder> folder_;
    std::optional<std::unordered_set<std::string>> names_;
};

// Whether a rename failed because the folder went away after its area was read: it is then
// passed over, as a folder missing from the start is.
bool gone_since_read(int err, const StoredFolder& area, const std::string& id) {
    return err == ENOENT && !has_entry(area, id);
}

// One rename of an item's folder, with the fault a test may have injected at `point`. 0 or the
// errno value.
int rename_folder(const StoredFolder& from, const std::string& from_name, const StoredFolder& to,
                  const std::string& to_name, FaultPoint point) {
    if (int injected = injected_errno(point)) return injected;
    return move_entry(from, from_name, to, to_name);
}

// An entry's place for messages.
std::string shown(const StoredFolder& area, const std::string& name) { return (area.where().full() / name).string(); }

// Folder renames done so far by one command, undone (newest first) when a later step fails, so
// the database and the disk keep telling the same story. The folders outlive the list.
class FolderMoves {
public:
    struct Move {
        const StoredFolder* from;
        std::string from_name;
        const StoredFolder* to;
        std::string to_name;
    };
    void done(const StoredFolder& from, std::string from_name, const StoredFolder& to, std::string to_name) {
        moves_.push_back({&from, std::move(from_name), &to, std::move(to_name)});
    }
    const std::vector<Move>& list() const { return moves_; }
    void undo() {
        for (auto it = moves_.rbegin(); it != moves_.rend(); ++it) {
            if (int err = move_entry(*it->to, it->to_name, *it->from, it->from_name)) {
                // The integrity check puts such a folder back where its row says.
                log::warn(log::kTargetItemService, "実体の移動を元に戻せません ({}): {}", shown(*it->to, it->to_name),
                          os_error_text(err));
            }
        }
        moves_.clear();
    }

private:
    std::vector<Move> moves_;
};

// An area folder of the library ("files", "trash"), reached without a link; nullopt when it
// does not exist (it then holds nothing).
Result<std::optional<StoredFolder>> open_area(const Library& library, std::string_view area, bool create) {
    auto folder = StoredFolder::open(stored_area(library.root, area), create);
    if (folder.ok()) return std::optional<StoredFolder>(std::move(folder).value());
    if (!create && stored_kind(stored_area(library.root, area)) == StoredKind::Missing) {
        return std::optional<StoredFolder>();
    }
    return std::move(folder).error();
}

// The ids of `ids` that name an item, in order (one short database lock).
Result<std::vector<std::string>> known_ids(Library& library, const std::vector<std::string>& ids) {
    return with_connection(library.db, [&](Connection& conn) { return existing_item_ids(conn, ids); });
}

// Moves the folders first and changes the rows after, so a failed move fails the command with
// nothing changed, and a failed commit puts the folders back. A missing source folder is passed
// over (the row still changes).
Status set_trashed_and_move(Library& library, const std::vector<std::string>& ids, bool to_trash) {
    TAM_ASSIGN(std::vector<std::string> known, known_ids(library, ids));
    TAM_ASSIGN(std::optional<StoredFolder> from_folder,
               open_area(library, to_trash ? kFilesDirName : kTrashDirName, false));
    AreaEntries from(std::move(from_folder), known.size());
    std::optional<StoredFolder> to;
    FolderMoves moves;
    for (const auto& id : known) {
        TAM_TRY(stored_item_folder(library.root, id, to_trash));  // an id that is one plain name
        if (!from.has(id)) continue;
        if (!to) {
            auto opened = open_area(library, to_trash ? kTrashDirName : kFilesDirName, true);
            if (!opened.ok()) {
                moves.undo();
                return std::move(opened).error();
            }
            to = std::move(*opened);
        }
        if (int err = rename_folder(from.folder(), id, *to, id, FaultPoint::ItemMove)) {
            if (gone_since_read(err, from.folder(), id)) continue;
            warn_move_failed(to_trash, id, os_error_text(err));
            moves.undo();
            return AppError::io_errno(err);
        }
        moves.done(from.folder(), id, *to, id);
        from.moved(id);
    }
    std::optional<int64_t> when;
    if (to_trash) when = now_unix_seconds();
    auto changed = with_transaction(library.db, [&](Connection& conn) { return set_items_trashed(conn, ids, when); });
    if (!changed.ok()) {
        moves.undo();
        return std::move(changed).error();
    }
    return {};
}

// Where an item's folder waits, out of the way, between the commit that deletes its row and its
// removal: beside it, under a name that is no item id.
std::string doomed_name(const std::string& id) { return ".tamsorel-deleting-" + id; }

}  // namespace

AppError item_not_found(std::string_view id) {
    return AppError::invalid_input("アイテムが見つかりません: " + std::string(id));
}

Result<Item> find_item(Connection& conn, std::string_view id) {
    TAM_ASSIGN(std::optional<Item> item, get_item(conn, id));
    if (!item) return item_not_found(id);
    return std::move(*item);
}

Result<Item> find_item(Library& library, std::string_view id) {
    return with_connection(library.db, [&](Connection& conn) { return find_item(conn, id); });
}

Result<StoredPath> resolve_item_file(Library& library, std::string_view id) {
    TAM_ASSIGN(Item item, find_item(library, id));
    return stored_item_file(library.root, item.id, item.trashed_at.has_value(), item.file_name);
}

Status trash_items(Library& library, const std::vector<std::string>& ids) {
    return set_trashed_and_move(library, ids, true);
}

Status restore_items(Library& library, const std::vector<std::string>& ids) {
    return set_trashed_and_move(library, ids, false);
}

Status delete_items_permanently(Library& library, const std::vector<std::string>& ids) {
    TAM_ASSIGN(std::vector<std::string> doomed, known_ids(library, ids));

    // The folders are first set aside (one rename each, which either happens or not) and looked
    // through for anything the removal would stop at (a folder or file mounted inside, a file or
    // folder that is immutable or append-only, a folder that may not be emptied), then the rows
    // go, then the folders are removed. A failed rename, a folder that
    // could not be removed whole, or a failed commit puts every folder back and fails the command
    // with nothing deleted, so the rows always say what is on disk. A link where a folder should
    // be is set aside and removed as the link itself.
    TAM_ASSIGN(std::optional<StoredFolder> trash_folder, open_area(library, kTrashDirName, false));
    TAM_ASSIGN(std::optional<StoredFolder> files_folder, open_area(library, kFilesDirName, false));
    AreaEntries trash(std::move(trash_folder), doomed.size());
    AreaEntries files(std::move(files_folder), doomed.size());
    FolderMoves set_aside;
    for (const auto& id : doomed) {
        TAM_TRY(stored_item_folder(library.root, id, true));  // an id that is one plain name
        for (AreaEntries* area : {&trash, &files}) {
            if (!area->has(id)) continue;
            const StoredFolder& folder = area->folder();
            const std::string aside = doomed_name(id);
            (void)remove_entry_at(folder.fd(), aside);  // left by an earlier run that was cut short
            if (int err = rename_folder(folder, id, folder, aside, FaultPoint::ItemRemove)) {
                if (gone_since_read(err, folder, id)) continue;
                log::warn(log::kTargetItemService, "完全削除する実体を移動できません ({}): {}", id, os_error_text(err));
                set_aside.undo();
                return AppError::io_errno(err);
            }
            set_aside.done(folder, id, folder, aside);
            area->moved(id);
        }
    }

    for (const auto& move : set_aside.list()) {
        int err = injected_errno(FaultPoint::ItemRemoveCheck);
        if (err == 0) err = removable_entry_at(move.to->fd(), move.to_name);
        if (err != 0) {
            const std::string id = move.from_name;
            log::warn(log::kTargetItemService, "完全削除する実体を消せません ({}): {}", id, os_error_text(err));
            set_aside.undo();
            return AppError::io_errno(err);
        }
    }

    Status deleted = with_transaction(library.db, [&](Connection& conn) { return delete_items(conn, doomed); });
    if (!deleted.ok()) {
        set_aside.undo();
        return deleted;
    }
    // What fails here was not foreseen above (the disk, say): the rows are gone, and the folder
    // stays set aside, where the integrity check lists it; the reply says so.
    std::optional<AppError> left;
    for (const auto& move : set_aside.list()) {
        if (int err = remove_entry_at(move.to->fd(), move.to_name)) {
            const std::string where = shown(*move.to, move.to_name);
            log::warn(log::kTargetItemService, "削除した実体を消せません ({}): {}", where, os_error_text(err));
            if (!left) left = AppError::io("削除した実体を消せません (" + where + "): " + os_error_text(err));
        }
    }
    if (auto thumbs = StoredFolder::open(stored_area(library.root, kThumbsDirName)); thumbs.ok()) {
        for (const auto& id : doomed) (void)::unlinkat(thumbs->fd(), (id + ".webp").c_str(), 0);
    }
    if (left) return std::move(*left);
    return {};
}

Result<int64_t> export_items(Library& library, const std::vector<std::string>& ids,
                             const std::filesystem::path& dest_dir, std::string_view dest_text) {
    struct stat st {};
    if (has_nul(dest_dir.native()) || ::stat(dest_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return AppError::invalid_input("書き出し先フォルダがありません: " + std::string(dest_text));
    }
    int64_t count = 0;
    for (const auto& id : ids) {
        TAM_ASSIGN(std::optional<Item> item,
                   with_connection(library.db, [&](Connection& conn) { return get_item(conn, id); }));
        if (!item) continue;
        TAM_ASSIGN(StoredPath at, stored_item_file(library.root, item->id, item->trashed_at.has_value(), item->file_name));
        // Only a regular file reached without a link is copied: a missing file, and one reached
        // through a link (at its name or its folder's), is passed over.
        UniqueFd source = open_stored(at, O_RDONLY | O_NONBLOCK);
        if (source.get() < 0) {
            if (errno == ENOENT || is_not_in_place(errno)) continue;
            return AppError::io_errno(errno);
        }
        if (::fstat(source.get(), &st) != 0) return AppError::io_errno(errno);
        if (!S_ISREG(st.st_mode)) continue;
        TAM_TRY(export_copy(source.get(), dest_dir, item->file_name));
        ++count;
    }
    return count;
}

}  // namespace tamsorel
