#include "services/library_content/misplaced_folders.h"

#include "library/paths.h"
#include "library/stored_files.h"
#include "repository/database.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

namespace tamsorel {
namespace {

// "files" and "trash", each reached beneath the library without a link; nullopt when either
// cannot be (nothing is then put back).
struct Areas {
    StoredFolder files;
    StoredFolder trash;
};

std::optional<Areas> open_areas(const std::filesystem::path& root) {
    auto files = StoredFolder::open(stored_area(root, kFilesDirName));
    auto trash = StoredFolder::open(stored_area(root, kTrashDirName));
    if (!files.ok() || !trash.ok()) return std::nullopt;
    return Areas{std::move(files).value(), std::move(trash).value()};
}

// Whether the row's folder is absent where the row says and a folder (not a link: that is no
// folder to put back) on the other side.
bool misplaced(const Areas& areas, const std::string& id, bool trashed) {
    if (!is_plain_component(id)) return false;
    const StoredFolder& expected = trashed ? areas.trash : areas.files;
    const StoredFolder& elsewhere = trashed ? areas.files : areas.trash;
    struct stat st {};
    if (::fstatat(expected.fd(), id.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return false;  // something is where the row says
    return ::fstatat(elsewhere.fd(), id.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<ItemFileRow> misplaced_folder_candidates(const std::filesystem::path& root,
                                                     const std::vector<ItemFileRow>& rows) {
    std::vector<ItemFileRow> out;
    auto areas = open_areas(root);
    if (!areas) return out;
    for (const auto& row : rows) {
        if (misplaced(*areas, row.id, row.trashed)) out.push_back(row);
    }
    return out;
}

Result<std::vector<std::string>> put_back_misplaced_folders(Library& library, const std::vector<ItemFileRow>& candidates) {
    std::vector<std::string> put_back;
    auto areas = open_areas(library.root);
    if (!areas) return put_back;
    for (const auto& row : candidates) {
        // A command may have moved the item meanwhile; only its row as it is now counts.
        TAM_ASSIGN(std::optional<Item> now, with_connection(library.db, [&](Connection& conn) { return get_item(conn, row.id); }));
        if (!now) continue;
        const bool trashed = now->trashed_at.has_value();
        if (!misplaced(*areas, row.id, trashed)) continue;
        const StoredFolder& expected = trashed ? areas->trash : areas->files;
        const StoredFolder& elsewhere = trashed ? areas->files : areas->trash;
        if (move_entry(elsewhere, row.id, expected, row.id) == 0) put_back.push_back(row.id);
    }
    return put_back;
}

}  // namespace tamsorel
