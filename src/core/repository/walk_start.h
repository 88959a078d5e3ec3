#pragma once
// Where a walk along a time order may start when the filter holds a range of the other time (a
// day of creation in modification order, a day of modification in creation order).
//
// The two times go together in most libraries (a file is made, then modified), so the range's
// items lie together somewhere along the order, and a walk from the order's start reads every
// entry before them: a day of creation at 500 000 items, 170 000 entries read before the first
// match. Every item of the range has its order time at most the range's greatest (newest first),
// at least its least (oldest first); that edge, read from the range's own index (which holds the
// order's time beside its own), is where the walk starts, and the matches follow at once.
//
// The edge costs a read of every entry of the range (85 000 for that day: about half the walk
// it saves), so it is read only when the first entries of the walk do not hold the page: when
// the range's items are spread along the order, the walk meets them at once.

#include "error/result.h"
#include "repository/database.h"
#include "repository/item_condition.h"
#include "repository/item_search.h"

#include <cstdint>

namespace tamsorel {

// The bound on the order's time (" AND modified_at <= ?" and its value, or " AND 0" when the
// range holds no item) to append to the walk of `filter` along `sort`'s index, or an empty
// condition when the walk is to start where it always does. `rows` is the offset plus the
// limit of the page, `probe` how many of the walk's first entries are looked at.
Result<SqlCondition> walk_start(Connection& conn, const ItemFilter& filter, SortKey sort, int64_t rows, int64_t probe);

}  // namespace tamsorel
