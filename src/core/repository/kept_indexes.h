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

#include <string>
#include <string_view>
#include <vector>

namespace tamsorel {

// Creates every kept index that is missing, in one transaction; a database that has them all
// is left untouched (nothing is written).
Status install_kept_indexes(Connection& conn);

// The names of the kept indexes the database lacks, in the order install_kept_indexes makes them.
Result<std::vector<std::string>> missing_kept_indexes(Connection& conn);

// Makes the one kept index of that name when it is missing, in a transaction of its own: for
// work that makes them one at a time and lets others use the library in between. A name that is
// no kept index's: Db.
Status install_kept_index(Connection& conn, std::string_view name);

}  // namespace tamsorel
