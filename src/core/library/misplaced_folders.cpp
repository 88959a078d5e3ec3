#include "library/misplaced_folders.h"

#include "library/paths.h"
#include "repository/database.h"
#include "repository/item_repository.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tamsorel {

Result<std::vector<std::string>> put_back_misplaced_folders(Library& library) {
    TAM_ASSIGN(std::vector<ItemFileRow> rows,
               with_connection(library.db, [](Connection& conn) { return list_item_files(conn); }));
    std::vector<std::string> put_back;
    for (const auto& row : rows) {
        auto expected = item_dir(library.root, row.id, row.trashed);
        auto elsewhere = item_dir(library.root, row.id, !row.trashed);
        if (!expected.ok() || !elsewhere.ok()) continue;
        struct stat st {};
        if (::lstat(expected->c_str(), &st) == 0) continue;  // something is where the row says
        if (::lstat(elsewhere->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (::rename(elsewhere->c_str(), expected->c_str()) == 0) put_back.push_back(row.id);
    }
    return put_back;
}

}  // namespace tamsorel
