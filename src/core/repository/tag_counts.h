#pragma once
// The number of live items of every tag, kept in a table of its own ("tag_live_counts") by
// triggers on `item_tags`, `items` and `tags`, so it changes in the same transaction as the
// rows it counts, whoever writes them (this program, an import, the migration tool, or an
// older version of the program that knows nothing of it). The tag list reads it instead of
// counting 1.5 million item-tag rows on every call.
//
// A pair counts when its item is not in the trash:
// - a pair added or removed counts or uncounts when its item is live;
// - an item moved to the trash uncounts its pairs, a restored one counts them again;
// - an item deleted while live uncounts its pairs before its row goes (the pairs' own
//   cascade then finds no item and changes nothing);
// - a deleted tag's row goes after its pairs' cascade.

#include "error/result.h"
#include "repository/database.h"

#include <string_view>

namespace tamsorel {

// Set in "meta" once the table and its triggers are in place and filled.
inline constexpr std::string_view kTagCountsKeptMark = "tag_live_counts_kept";

// On a database without the mark, or without the table or one of its triggers: creates what is
// missing, fills the table from the rows as they are, and sets the mark, all in one
// transaction. Runs at every open (a database with the mark and all of them is left untouched).
Status install_tag_counts(Connection& conn);

// Refills the table from the rows as they are (the plain count of live pairs per tag).
Status recount_tag_counts(Connection& conn);

}  // namespace tamsorel
