#pragma once
// Item folders that sit in the other place than their row says ("trash" for a live item, "files"
// for a trashed one), as a move between the two can leave them when the program is stopped
// between moving the folder and recording it.

#include "error/result.h"
#include "library/library.h"

#include <string>
#include <vector>

namespace tamsorel {

// Moves every such folder to where its row says, when nothing is there yet. Returns the ids of
// the items put back, in the order of the item scan. A folder that cannot be moved stays where
// it is (the item then counts as missing). Only a database error fails the call.
Result<std::vector<std::string>> put_back_misplaced_folders(Library& library);

}  // namespace tamsorel
