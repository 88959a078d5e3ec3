#pragma once
// The item folders an import makes in "files" before the rows that name them are committed. Their
// ids are written into a small file of the library, and synced, before any of those folders is
// made; once the batch is committed (or its folders removed) they leave the list again, and the
// list goes with its last id. A process stopped in between (killed, or the machine gone) leaves
// the list behind: the next open of the library removes the listed folders that no row names,
// since they are copies that nobody was told of, then the list. The ids are listed ahead, a few
// batches' worth at a time, so one write and one sync serve a thousand files, not each file.
//
// The list is one id per line; a line that is no id (a write cut short) is passed over. It is
// read in pieces, so a list of any length is cleared. It is one of the library's kept files
// (kept_files.h): only ever a regular file, never reached through a link, never waited on.
// Every change to it is made under the library's lock (the import holds it, and the open runs
// before anyone else has the library), so the imports of one process take turns with it.

#include "error/result.h"
#include "library/library.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tamsorel {

inline constexpr std::string_view kUncommittedFoldersFileName = ".uncommitted-folders";

// The ids one import hands out for its new folders, listed ahead in blocks.
class UncommittedFolders {
public:
    // `block`: how many ids are listed at a time (a batch's worth).
    UncommittedFolders(std::filesystem::path root, std::size_t block);

    // A new item id, already listed and synced: its folder may be made at once.
    Result<std::string> new_folder_id();

    // The batch is over: of the ids handed out, those in `committed` have their rows, and the
    // folders of the others are removed or were never made. Their ids leave the list; one whose
    // folder is still in "files" (`files_fd`, or -1 to open it) stays, for the next open. The
    // ids listed but not handed out stay listed for the next batch with `keep_unused`, else they
    // leave too. Touches nothing when nothing was handed out and nothing is to leave.
    void settle(const std::unordered_set<std::string>& committed, int files_fd, bool keep_unused = false);

private:
    std::filesystem::path root_;
    std::size_t block_;
    std::vector<std::string> listed_;  // listed by this import since the last settle, in order
    std::size_t handed_out_ = 0;       // the first this many of listed_
};

// At the open of a library, its lock held and before anything else uses it: removes the folders
// in "files" that a listed import made and never recorded (no row names them), then the list.
// A folder that cannot be removed stays listed for the next open. Nothing is done unless the
// library folder's own hold is this handle's (LibraryLock::holds_folder: without it another
// process might be filling them), nor when this process has the library open already (through
// another handle, whose imports settle their own folders). Returns how many were removed.
Result<std::size_t> remove_uncommitted_folders(Library& library);

}  // namespace tamsorel
