#include "services/item_service.h"

#include "app/logging.h"
#include "library/paths.h"
#include "library/text_helpers.h"
#include "repository/item_repository.h"
#include "services/export_copy.h"
#include "util/fault_injection.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <utility>

namespace tamsorel::services {
namespace {

using IdNames = std::vector<std::pair<std::string, std::string>>;

void warn_move_failed(bool to_trash, const std::string& id, const std::string& text) {
    if (to_trash) {
        log::warn(log::kTargetItemService, "ゴミ箱への実体移動に失敗 ({}): {}", id, text);
    } else {
        log::warn(log::kTargetItemService, "ゴミ箱からの復元移動に失敗 ({}): {}", id, text);
    }
}

bool is_folder(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool entry_exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// One folder rename, with the fault a test may have injected at `point`. 0 or the errno value.
int rename_folder(const std::filesystem::path& from, const std::filesystem::path& to, FaultPoint point) {
    if (int injected = injected_errno(point)) return injected;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Folder renames done so far by one command, undone (newest first) when a later step fails, so
// the database and the disk keep telling the same story.
class FolderMoves {
public:
    void done(std::filesystem::path from, std::filesystem::path to) { moves_.emplace_back(std::move(from), std::move(to)); }
    const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& list() const { return moves_; }
    void undo() {
        for (auto it = moves_.rbegin(); it != moves_.rend(); ++it) {
            if (::rename(it->second.c_str(), it->first.c_str()) != 0) {
                // The integrity check puts such a folder back where its row says.
                log::warn(log::kTargetItemService, "実体の移動を元に戻せません ({}): {}", it->second.string(),
                          os_error_text(errno));
            }
        }
        moves_.clear();
    }

private:
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> moves_;
};

// The ids of `ids` that name an item, in order (one short database lock).
Result<std::vector<std::string>> known_ids(Library& library, const std::vector<std::string>& ids) {
    return with_connection(library.db, [&](Connection& conn) -> Result<std::vector<std::string>> {
        std::vector<std::string> out;
        for (const auto& id : ids) {
            TAM_ASSIGN(std::optional<Item> item, get_item(conn, id));
            if (item) out.push_back(item->id);
        }
        return out;
    });
}

// Moves the folders first and changes the rows after, so a failed move fails the command with
// nothing changed, and a failed commit puts the folders back. A missing source folder is passed
// over (the row still changes).
Status set_trashed_and_move(Library& library, const std::vector<std::string>& ids, bool to_trash) {
    TAM_ASSIGN(std::vector<std::string> known, known_ids(library, ids));
    FolderMoves moves;
    for (const auto& id : known) {
        TAM_ASSIGN(std::filesystem::path source, item_dir(library.root, id, !to_trash));
        TAM_ASSIGN(std::filesystem::path target, item_dir(library.root, id, to_trash));
        if (!is_folder(source)) continue;
        if (int err = rename_folder(source, target, FaultPoint::ItemMove)) {
            warn_move_failed(to_trash, id, os_error_text(err));
            moves.undo();
            return AppError::io_errno(err);
        }
        moves.done(std::move(source), std::move(target));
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
std::filesystem::path doomed_place(const std::filesystem::path& dir) {
    return dir.parent_path() / (".tamsorel-deleting-" + dir.filename().string());
}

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

Result<std::filesystem::path> resolve_item_file(Library& library, std::string_view id) {
    TAM_ASSIGN(Item item, find_item(library, id));
    return item_file_path(library.root, item.id, item.trashed_at.has_value(), item.file_name);
}

Status trash_items(Library& library, const std::vector<std::string>& ids) {
    return set_trashed_and_move(library, ids, true);
}

Status restore_items(Library& library, const std::vector<std::string>& ids) {
    return set_trashed_and_move(library, ids, false);
}

Status delete_items_permanently(Library& library, const std::vector<std::string>& ids) {
    auto lookup = [&](Connection& conn) -> Result<std::vector<std::string>> {
        std::vector<std::string> out;
        for (const auto& id : ids) {
            TAM_ASSIGN(std::optional<Item> item, get_item(conn, id));
            if (item) out.push_back(item->id);
        }
        return out;
    };
    TAM_ASSIGN(std::vector<std::string> doomed, with_connection(library.db, lookup));

    // The folders are first set aside (one rename each, which either happens or not), then the
    // rows go, then the folders are removed. A failed rename or commit puts every folder back and
    // fails the command, so the rows always say what is on disk.
    FolderMoves set_aside;
    for (const auto& id : doomed) {
        for (const bool trashed : {true, false}) {
            TAM_ASSIGN(std::filesystem::path dir, item_dir(library.root, id, trashed));
            if (!entry_exists(dir)) continue;
            const std::filesystem::path aside = doomed_place(dir);
            std::error_code ec;
            std::filesystem::remove_all(aside, ec);  // left by an earlier run that was cut short
            if (int err = rename_folder(dir, aside, FaultPoint::ItemRemove)) {
                log::warn(log::kTargetItemService, "完全削除する実体を移動できません ({}): {}", id, os_error_text(err));
                set_aside.undo();
                return AppError::io_errno(err);
            }
            set_aside.done(dir, aside);
        }
    }

    Status deleted = with_transaction(library.db, [&](Connection& conn) -> Status {
        for (const auto& id : doomed) {
            TAM_TRY(delete_item(conn, id));
        }
        return {};
    });
    if (!deleted.ok()) {
        set_aside.undo();
        return deleted;
    }
    for (const auto& [dir, aside] : set_aside.list()) {
        std::error_code ec;
        std::filesystem::remove_all(aside, ec);  // does not follow links inside
        if (ec) log::warn(log::kTargetItemService, "削除した実体を消せません ({}): {}", aside.string(), os_error_text(ec.value()));
    }
    for (const auto& id : doomed) {
        if (auto thumb = thumb_path(library.root, id); thumb.ok()) {
            std::error_code ec;
            std::filesystem::remove(*thumb, ec);
        }
    }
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
        TAM_ASSIGN(std::filesystem::path source,
                   item_file_path(library.root, item->id, item->trashed_at.has_value(), item->file_name));
        if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        TAM_TRY(export_copy(source, dest_dir, item->file_name));
        ++count;
    }
    return count;
}

}  // namespace tamsorel::services
