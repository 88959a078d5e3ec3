#pragma once
// The indexes kept beside the schema: made at every open when missing (an existing library gets
// them at its first open with this program), each named after what it serves. They change
// nothing any statement returns, only how fast SQLite finds it.
//
// - The trashed items: the trash's statements and the count of live items start there.
// - Every sort order of the item lists but those the schema's indexes serve (import and
//   creation time), on live items: the name in the collation the order compares it with, the
//   modification time and the size, each followed by the id, so a page in that order (either
//   direction: SQLite walks an index both ways) reads only the rows up to its end instead of
//   sorting every match.
// - Every sort order in the trash: the same, on the trashed items alone (they cost nothing while
//   live items are imported).
// - The tags in the tag list's order.

#include "error/result.h"
#include "repository/database.h"
#include "repository/item_search.h"

#include <string_view>

namespace tamsorel {

// The index that holds the live (or trashed) items in `sort`'s order, either direction.
std::string_view order_index(SortKey sort, bool in_trash);

// Creates every kept index that is missing, in one transaction; a database that has them all
// is left untouched (nothing is written).
Status install_kept_indexes(Connection& conn);

}  // namespace tamsorel
