#pragma once
// Re-reading stored files that changed behind the program's back (edited in another program or
// by hand inside the library folder): new hash, size and modification time, and for text items
// their excerpt and full-text body.

#include "app/library_steps.h"
#include "error/result.h"
#include "library/library.h"
#include "repository/item.h"

#include <optional>
#include <string>
#include <vector>

namespace tamsorel {

// Every item (trashed ones included) whose stored file's size or modification time (whole
// seconds) no longer matches its row is hashed again (BLAKE3, streamed) and updated in a
// transaction of its own. A text item (kind note, or a text extension) also gets its excerpt
// and full-text body from the file's current text (empty when it is not UTF-8); any other item
// gets the empty excerpt and keeps its full-text row. Missing, unreadable or non-regular files
// are skipped. Returns the updated items with their new size, modified_at and excerpt, in
// processing order; the first database error ends the pass (items committed before it stay).
//
// The caller holds AppState's library lock; the database lock is taken only around each query
// and each item's transaction, never while a file is read.
Result<std::vector<Item>> refresh_changed_items(Library& library);

// The same for the listed ids, in list order; an id without a row is skipped.
Result<std::vector<Item>> refresh_changed_items(Library& library, const std::vector<std::string>& ids);

// The refresh of every item for a library that other commands use at the same time. Each step
// holds the library lock only briefly: reading one batch of rows (in rowid order, the order of
// the whole-table read), and writing one changed item in its own transaction. Files are looked
// at and hashed with no lock held. An item whose row changed between its batch and its write
// (another command saved, renamed, moved or deleted it) is left as that command wrote it.
// Returns the updated items as refresh_changed_items does, or nullopt when the library went away
// before the end (items written before that stay written).
Stepped<std::vector<Item>> refresh_changed_items_in_steps(const LibraryStep& locked);

}  // namespace tamsorel
