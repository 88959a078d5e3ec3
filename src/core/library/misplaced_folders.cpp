#include "library/misplaced_folders.h"

#include "library/paths.h"
#include "repository/database.h"

#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace tamsorel {
namespace {

// Whether the row's folder is absent where the row says and a folder on the other side.
bool misplaced(const std::filesystem::path& root, const std::string& id, bool trashed) {
    auto expected = item_dir(root, id, trashed);
    auto elsewhere = item_dir(root, id, !trashed);
    if (!expected.ok() || !elsewhere.ok()) return false;
    struct stat st {};
    if (::lstat(expected->c_str(), &st) == 0) return false;  // something is where the row says
    return ::lstat(elsewhere->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<ItemFileRow> misplaced_folder_candidates(const std::filesystem::path& root,
                                                     const std::vector<ItemFileRow>& rows) {
    std::vector<ItemFileRow> out;
    for (const auto& row : rows) {
        if (misplaced(root, row.id, row.trashed)) out.push_back(row);
    }
    return out;
}

Result<std::vector<std::string>> put_back_misplaced_folders(Library& library, const std::vector<ItemFileRow>& candidates) {
    std::vector<std::string> put_back;
    for (const auto& row : candidates) {
        // A command may have moved the item meanwhile; only its row as it is now counts.
        TAM_ASSIGN(std::optional<Item> now, with_connection(library.db, [&](Connection& conn) { return get_item(conn, row.id); }));
        if (!now) continue;
        const bool trashed = now->trashed_at.has_value();
        if (!misplaced(library.root, row.id, trashed)) continue;
        auto expected = item_dir(library.root, row.id, trashed);
        auto elsewhere = item_dir(library.root, row.id, !trashed);
        if (::rename(elsewhere->c_str(), expected->c_str()) == 0) put_back.push_back(row.id);
    }
    return put_back;
}

}  // namespace tamsorel
