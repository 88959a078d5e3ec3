#include "services/library_content/misplaced_folders.h"

#include "library/paths.h"
#include "library/stored_files.h"
#include "repository/database.h"
#include "repository/item_repository.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

namespace tamsorel {

Result<std::vector<std::string>> put_back_misplaced_folders(Library& library) {
    TAM_ASSIGN(std::vector<ItemFileRow> rows,
               with_connection(library.db, [](Connection& conn) { return list_item_files(conn); }));
    // Both places are reached beneath the library without a link; one that cannot be is left
    // alone, and so is a link where an item's folder should be (it is no folder to put back).
    std::optional<StoredFolder> files, trash;
    if (auto f = StoredFolder::open(stored_area(library.root, kFilesDirName)); f.ok()) files = std::move(*f);
    if (auto t = StoredFolder::open(stored_area(library.root, kTrashDirName)); t.ok()) trash = std::move(*t);
    std::vector<std::string> put_back;
    if (!files || !trash) return put_back;
    for (const auto& row : rows) {
        if (!is_plain_component(row.id)) continue;
        const StoredFolder& expected = row.trashed ? *trash : *files;
        const StoredFolder& elsewhere = row.trashed ? *files : *trash;
        struct stat st {};
        if (::fstatat(expected.fd(), row.id.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;  // something is where the row says
        if (::fstatat(elsewhere.fd(), row.id.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (move_entry(elsewhere, row.id, expected, row.id) == 0) put_back.push_back(row.id);
    }
    return put_back;
}

}  // namespace tamsorel
