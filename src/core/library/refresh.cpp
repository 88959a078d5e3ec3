#include "library/refresh.h"

#include "library/paths.h"
#include "library/text_helpers.h"
#include "metadata/text_files.h"
#include "repository/database.h"
#include "repository/fts_repository.h"
#include "repository/item_repository.h"
#include "util/blake3_hash.h"

#include <sys/stat.h>

#include <optional>
#include <utility>

namespace tamsorel {
namespace {

// What a stored file looks like now, when it differs from its row.
struct FileChange {
    std::filesystem::path path;
    int64_t size = 0;
    int64_t modified_at = 0;
};

// The item's stored file if its size or modification time no longer matches the row; nullopt
// when it is unchanged, missing or unreachable (or its name could point outside the library).
std::optional<FileChange> detect_change(const Library& library, const Item& item) {
    auto path = item_file_path(library.root, item.id, item.trashed_at.has_value(), item.file_name);
    if (!path.ok()) return std::nullopt;
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) return std::nullopt;
    FileChange change{std::move(path).value(), static_cast<int64_t>(st.st_size), 0};
    // A time before the epoch says nothing: the size alone decides, and the row keeps its time.
    change.modified_at = st.st_mtim.tv_sec < 0 ? item.modified_at : static_cast<int64_t>(st.st_mtim.tv_sec);
    if (change.modified_at == item.modified_at && change.size == item.size) return std::nullopt;
    return change;
}

// Re-reads one changed item. Ok(nullopt) when its file cannot be hashed (the row stays as it
// was); an error only for a database failure.
Result<std::optional<Item>> refresh_one(Library& library, Item item, const FileChange& change) {
    auto hash = blake3_file_hex(change.path, Links::Refuse);
    if (!hash.ok()) return std::optional<Item>();

    const bool text = indexes_text_body(item.kind, item.ext);
    std::string body;
    std::string excerpt;
    if (text) {
        body = read_text_body_or_empty(change.path);
        excerpt = make_excerpt(body);
    }

    TAM_TRY(with_transaction(library.db, [&](Connection& conn) -> Status {
        TAM_TRY(update_item_content(conn, item.id, change.size, *hash, excerpt, change.modified_at));
        if (!text) return ok_status();
        TAM_ASSIGN(std::string memo, read_item_memo(conn, item.id));
        return update_fts_row(conn, item.id, item.display_name, item.file_name, memo, body);
    }));

    item.size = change.size;
    item.modified_at = change.modified_at;
    item.excerpt = std::move(excerpt);
    return std::optional<Item>(std::move(item));
}

Result<std::vector<Item>> refresh_items(Library& library, std::vector<Item> items) {
    std::vector<Item> changed;
    for (auto& item : items) {
        auto change = detect_change(library, item);
        if (!change) continue;
        TAM_ASSIGN(std::optional<Item> updated, refresh_one(library, std::move(item), *change));
        if (updated) changed.push_back(std::move(*updated));
    }
    return changed;
}

}  // namespace

Result<std::vector<Item>> refresh_changed_items(Library& library) {
    TAM_ASSIGN(std::vector<Item> items,
               with_connection(library.db, [](Connection& conn) { return list_items(conn); }));
    return refresh_items(library, std::move(items));
}

Result<std::vector<Item>> refresh_changed_items(Library& library, const std::vector<std::string>& ids) {
    TAM_ASSIGN(std::vector<Item> items, with_connection(library.db, [&](Connection& conn) -> Result<std::vector<Item>> {
        std::vector<Item> found;
        for (const auto& id : ids) {
            TAM_ASSIGN(std::optional<Item> item, get_item(conn, id));
            if (item) found.push_back(std::move(*item));
        }
        return found;
    }));
    return refresh_items(library, std::move(items));
}

}  // namespace tamsorel
