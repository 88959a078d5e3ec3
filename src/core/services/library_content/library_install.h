#pragma once
// Making a library the open one: opening it with its one-time fills, installing it in AppState,
// and the background refresh that follows an opening.

#include "app/app_state.h"
#include "app/library_steps.h"
#include "error/result.h"
#include "library/library.h"
#include "services/library_content/refresh.h"

#include <memory>
#include <string>

namespace tamsorel {

// Opens the library at `path_text`, removes the folders that an import stopped before its commit
// left (uncommitted_folders.h) and runs the one-time fills of an older library on it. The kept
// indexes it lacks are left to build_kept_indexes_in_steps, once it is installed.
Result<std::unique_ptr<Library>> open_and_backfill(const std::string& path_text);

// Records the library at the head of the recent list, opens its "files" and "thumbs" folders to
// the asset protocol and makes it the open library, releasing the one that was open before.
// A failure before the swap releases `library` and leaves AppState as it was.
Status install_library(App& app, std::unique_ptr<Library> library);

// Background work after a library was opened: picks up stored files changed outside the
// program in the library that is open when it first gets the lock. It lets go of the lock
// between short steps, so the commands of the interface (the first page of items above all)
// do not wait for the whole scan; it stops when that library is closed or replaced meanwhile.
void refresh_after_open(App& app);

}  // namespace tamsorel
