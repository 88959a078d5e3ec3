#pragma once
// The indexes kept beside the schema: made at every open when missing (an existing library gets
// them at its first open with this program), each named after what it serves. They change
// nothing any statement returns, only how fast SQLite finds it.
//
// - The trashed items: the trash's statements and the count of live items start there.
// - Every sort order of the item lists but those the schema's indexes serve (import and
//   creation time), on every item: the name in the collation the order compares it with, the
//   modification time and the size, each followed by the id, so a page in that order (either
//   direction: SQLite walks an index both ways) reads only the rows up to its end instead of
//   sorting every match. They hold trashed items too, so a move to the trash or back leaves
//   them as they are.
// - The import and creation orders in the trash: the same, on the trashed items alone (they
//   cost nothing while live items are imported).
// - The tags in the tag list's order.

#include "error/result.h"
#include "repository/database.h"
#include "repository/item_search.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsorel {

// The index that holds the live (or trashed) items in `sort`'s order, either direction; for
// the name, modification and size orders it holds every item (order_index_holds_all).
std::string_view order_index(SortKey sort, bool in_trash);
bool order_index_holds_all(SortKey sort);
// The condition that chooses the entries of `sort`'s index for a section: "1" for an index of
// every item, else the section's trash test (which SQLite matches to the partial index).
std::string_view order_index_section(SortKey sort, bool in_trash);

// Told after each step of install_kept_indexes: steps done, steps in all.
using KeptIndexProgress = std::function<void(std::size_t done, std::size_t total)>;

// Whether install_kept_indexes has work to do: an index missing or made with other columns, or
// one an earlier version kept still there. Reads only the schema.
Result<bool> kept_indexes_due(Connection& conn);

// The one step of an open that builds indexes (seconds at 500 000 items): drops those an earlier
// version kept and creates every kept index that is missing (or made again one whose columns
// differ), in one transaction, telling `progress` after each index. A database that has them all is left untouched (nothing is
// written).
Status install_kept_indexes(Connection& conn, const KeptIndexProgress& progress = {});

// The steps install_kept_indexes would take, in its order, each named by its index: the indexes
// an earlier version kept that are still there, then the kept ones missing or made with other
// columns.
Result<std::vector<std::string>> missing_kept_indexes(Connection& conn);

// One of those steps, in a transaction of its own, for work that makes them one at a time and
// lets others use the library in between: drops a retired index, or makes a kept one (again)
// when it is not there as this version makes it. A name that is neither: Db.
Status install_kept_index(Connection& conn, std::string_view name);

}  // namespace tamsorel
