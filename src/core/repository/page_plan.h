#pragma once
// How the page statement of a search reads its rows: along an index that follows the sort order,
// testing each row against the filter and stopping at the end of the page, or from the smallest
// part of the filter (a tag's items, the untagged items, a time range, a kind, the full-text
// matches, the ids) when that part is small, sorting only it. Never a sort of a large set.
//
// A walk reads about (offset + limit) * items / matches rows; a part of m items costs about m
// rows and a sort of them. Each part is counted up to the point where the walk is the cheaper,
// sqrt((offset + limit) * items / 2) (7 000 for the first page at 500 000 items): a part found
// below it is read and sorted, else the walk is taken, every part tested row by row.

#include "error/result.h"
#include "repository/database.h"
#include "repository/item_condition.h"
#include "repository/item_search.h"

#include <cstdint>
#include <string>

namespace tamsorel {

struct PagePlan {
    std::string from;      // the FROM clause: "items", with the index it reads, or the kept table joined
    ItemFilter filter;     // the filter the condition is built from (less what `from` holds already)
    IndexUse use;          // the form of each test
    std::string order_by;  // the ORDER BY text
    SqlCondition bounds;   // tests appended to the filter's condition (" AND ..."), with their values
};

// The plan of one page of `filter` in `sort`; counts what it needs to choose.
Result<PagePlan> plan_page(Connection& conn, const ItemFilter& filter, SortKey sort, int64_t limit, int64_t offset);

// The rows `select` (a SELECT without LIMIT, whose placeholders `params` fill) gives, counted up
// to `cap`.
Result<int64_t> rows_up_to(Connection& conn, const std::string& select, std::vector<SqlValue> params, int64_t cap);

// The number of full-text matches of `text`, counted up to `cap`.
Result<int64_t> text_matches_up_to(Connection& conn, std::string_view text, int64_t cap);

// Live or trashed items, every one; kept until the database changes.
Result<int64_t> count_all(Connection& conn, bool in_trash);

// Whether every item has its full-text entry (then a name containing a text is among the text's
// full-text matches); kept until the database changes.
Result<bool> full_text_complete(Connection& conn);

// The text of the filter when it is one the full-text index serves (three characters or more).
std::optional<std::string> full_text_of(const ItemFilter& filter);

}  // namespace tamsorel
