#pragma once
// Item folders that sit in the other place than their row says ("trash" for a live item, "files"
// for a trashed one), as a move between the two can leave them when the program is stopped
// between moving the folder and recording it.

#include "error/result.h"
#include "library/library.h"
#include "repository/item_repository.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tamsorel {

// The rows among `rows` whose folder is missing where the row says and present on the other
// side. Looks at the disk only, so it needs no lock.
std::vector<ItemFileRow> misplaced_folder_candidates(const std::filesystem::path& root,
                                                     const std::vector<ItemFileRow>& rows);

// Moves each candidate's folder to where its row says, when the row (read again) still says the
// same and nothing is there yet. Returns the ids of the items put back, in candidate order. A
// folder that cannot be moved stays where it is (the item then counts as missing). Only a
// database error fails the call. The caller holds AppState's library lock.
Result<std::vector<std::string>> put_back_misplaced_folders(Library& library, const std::vector<ItemFileRow>& candidates);

}  // namespace tamsorel
