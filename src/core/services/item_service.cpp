#include "services/item_service.h"

#include "app/logging.h"
#include "library/paths.h"
#include "library/text_helpers.h"
#include "repository/item_repository.h"
#include "services/export_copy.h"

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

// Moves each item's folder between "files" and "trash" after the rows have changed. Failures
// only log: the row keeps its new state and the integrity check will report the item.
void move_item_folders(const Library& library, const IdNames& moved, bool to_trash) {
    for (const auto& [id, file_name] : moved) {
        auto source = item_dir(library.root, id, !to_trash);
        auto target = item_dir(library.root, id, to_trash);
        if (!source.ok() || !target.ok()) {
            warn_move_failed(to_trash, id, (source.ok() ? target.error() : source.error()).text());
            continue;
        }
        struct stat st {};
        if (::stat(source->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (::rename(source->c_str(), target->c_str()) != 0) warn_move_failed(to_trash, id, os_error_text(errno));
    }
}

Status set_trashed_and_move(Library& library, const std::vector<std::string>& ids, bool to_trash) {
    std::optional<int64_t> when;
    if (to_trash) when = now_unix_seconds();
    TAM_ASSIGN(IdNames moved, with_transaction(library.db, [&](Connection& conn) {
                   return set_items_trashed(conn, ids, when);
               }));
    move_item_folders(library, moved, to_trash);
    return {};
}

void remove_tree_quietly(const Result<std::filesystem::path>& dir) {
    if (!dir.ok()) return;
    std::error_code ec;
    std::filesystem::remove_all(*dir, ec);  // does not follow links inside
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

    // Files first, rows last: a failure below leaves rows whose files are gone, which the
    // integrity check reports, never files that no row knows.
    for (const auto& id : doomed) {
        remove_tree_quietly(item_dir(library.root, id, true));
        remove_tree_quietly(item_dir(library.root, id, false));
        if (auto thumb = thumb_path(library.root, id); thumb.ok()) {
            std::error_code ec;
            std::filesystem::remove(*thumb, ec);
        }
    }

    return with_transaction(library.db, [&](Connection& conn) -> Status {
        for (const auto& id : doomed) {
            TAM_TRY(delete_item(conn, id));
        }
        return {};
    });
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
