#pragma once
// The live items that carry no tag, kept in a table of their own ("untagged_items") by triggers
// on `items` and `item_tags`, so it changes in the same transaction as the rows it follows,
// whoever writes them (this program, an import, the migration tool, or an older version of the
// program that knows nothing of it). Each row holds the item's creation and import times under
// an index each, so the untagged section's pages in those orders read only the rows they show,
// where a test of every item for tags reads the whole library.
//
// An item has its row exactly while it is outside the trash and has no item-tag row:
// - an item added live without tags gets its row;
// - its first pair removes the row, the removal of its last pair while it is live brings it back;
// - a move to the trash removes the row, a restore brings it back when the item has no tag;
// - a change of its creation or import time is followed by its row;
// - a deleted item's row goes with it.

#include "error/result.h"
#include "repository/database.h"

#include <string_view>

namespace tamsorel {

// Set in "meta" once the table, its indexes and its triggers are in place and filled.
inline constexpr std::string_view kUntaggedItemsKeptMark = "untagged_items_kept";

// On a database without the mark, or without the table or one of its indexes or triggers:
// creates what is missing, fills the table from the rows as they are, and sets the mark, all in
// one transaction. Runs at every open (a database with the mark and all of them is left
// untouched).
Status install_untagged_items(Connection& conn);

// Refills the table from the rows as they are.
Status refill_untagged_items(Connection& conn);

}  // namespace tamsorel
