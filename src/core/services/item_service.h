#pragma once
// The item rules behind the item commands: finding an item's stored file, moving items to and
// from the trash, deleting them for good and exporting copies. Each function works on the open
// Library whose `library` lock the caller holds; the database lock is taken only around each
// database step, never while files are moved, removed or copied.

#include "error/result.h"
#include "library/library.h"
#include "library/stored_files.h"
#include "repository/item.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsorel {

// InvalidInput "アイテムが見つかりません: {id}", the id as the caller gave it.
AppError item_not_found(std::string_view id);

// The item with `id` (one short database lock), or item_not_found.
Result<Item> find_item(Library& library, std::string_view id);
// The same on a connection the caller already holds (inside a transaction).
Result<Item> find_item(Connection& conn, std::string_view id);

// Where an item's stored file lies: under "trash" while it is trashed, else under "files".
// Whether the file exists is not checked.
Result<StoredPath> resolve_item_file(Library& library, std::string_view id);

// Moves each item's folder from "files" to "trash", then marks the items trashed now (one
// transaction). A failed move fails the call with Io after putting back the folders moved so
// far, and nothing is marked; a failed commit also puts them back. A missing folder is passed
// over; a link in a folder's place is moved as the link itself. Unknown ids are skipped.
Status trash_items(Library& library, const std::vector<std::string>& ids);

// Moves the items' folders back to "files", then takes them out of the trash, by the same rules.
Status restore_items(Library& library, const std::vector<std::string>& ids);

// Sets the items' folders (trash and files) aside, deletes their rows and full-text rows in one
// transaction (tags and links go with the rows), then removes the folders and thumbnails. A
// folder that cannot be set aside, anything in a folder that its removal would stop at (see
// removable_entry_at), or a failed commit, fails the call with every folder put back and no row
// deleted: either every item goes or none.
Status delete_items_permanently(Library& library, const std::vector<std::string>& ids);

// Copies each item's stored file into `dest_dir` under its file name, or "name (n).ext" when
// that is taken; returns how many were copied. `dest_text` is the folder as the user gave it,
// for the message when it is not a folder. Items whose file is missing, is no regular file or is
// reached through a link are skipped.
Result<int64_t> export_items(Library& library, const std::vector<std::string>& ids,
                             const std::filesystem::path& dest_dir, std::string_view dest_text);

}  // namespace tamsorel
