#include "repository/walk_start.h"

#include "repository/kept_indexes.h"
#include "repository/page_plan.h"
#include "util/concat.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsorel {
namespace {

// A walk in one time's order through a range of the other time, and the indexes it reads.
struct Shape {
    std::string_view order_time;      // the column the walk follows
    std::string_view range_time;      // the column of the range
    std::optional<int64_t> from, to;  // the range: from <= time < to
    SortKey order;                    // the walk's order; its index holds the range's time
    SortKey range;                    // the order whose index holds the range, and the order's time
    bool newest_first = true;
};

std::optional<Shape> shape_of(const ItemFilter& f, SortKey sort) {
    const bool created_range = f.created_from || f.created_to;
    const bool modified_range = f.modified_from || f.modified_to;
    if ((sort == SortKey::ModifiedDesc || sort == SortKey::ModifiedAsc) && created_range && !modified_range) {
        return Shape{"modified_at", "created_at", f.created_from, f.created_to, sort, SortKey::CreatedAsc,
                     sort == SortKey::ModifiedDesc};
    }
    if ((sort == SortKey::CreatedDesc || sort == SortKey::CreatedAsc) && modified_range && !created_range) {
        return Shape{"created_at", "modified_at", f.modified_from, f.modified_to, sort, SortKey::ModifiedAsc,
                     sort == SortKey::CreatedDesc};
    }
    return std::nullopt;
}

// Whether the first `probe` entries of the walk's index hold `rows` items of the range: a guess of
// where the walk ends. Where the index holds both sections, each entry in the range is looked up
// for its section (at most the probe's entries; a trash of far times would otherwise pass for
// the page).
Result<bool> page_near_start(Connection& conn, const Shape& s, bool in_trash, int64_t rows, int64_t probe) {
    SqlCondition tests = time_range_test("t", s.from, s.to);
    if (order_index_holds_all(s.order)) {
        tests.text += in_trash ? " AND EXISTS (SELECT 1 FROM items o WHERE o.rowid = r AND o.trashed_at IS NOT NULL)"
                               : " AND EXISTS (SELECT 1 FROM items o WHERE o.rowid = r AND o.trashed_at IS NULL)";
    }
    std::vector<SqlValue> params{probe};
    for (auto& p : tests.params) params.push_back(std::move(p));
    TAM_ASSIGN(int64_t found,
               rows_up_to(conn,
                          concat("SELECT 1 FROM (SELECT rowid AS r, ", s.range_time, " AS t FROM items INDEXED BY ",
                                 order_index(s.order, in_trash), " WHERE ", order_index_section(s.order, in_trash),
                                 " ORDER BY ", s.order_time, s.newest_first ? " DESC" : " ASC", " LIMIT ?) WHERE 1",
                                 tests.text),
                          std::move(params), rows));
    return found >= rows;
}

// The greatest (newest first) or least order time of the range's items, none when it holds no
// item: one read of each entry of the range's index.
Result<std::optional<int64_t>> range_edge(Connection& conn, const Shape& s, bool in_trash) {
    const SqlCondition in_range = time_range_test(s.range_time, s.from, s.to);
    TAM_ASSIGN(Statement st, conn.cached(concat("SELECT ", s.newest_first ? "MAX(" : "MIN(", s.order_time,
                                                ") FROM items INDEXED BY ", order_index(s.range, in_trash), " WHERE ",
                                                order_index_section(s.range, in_trash), in_range.text)));
    TAM_TRY(bind_params(st, in_range.params));
    TAM_ASSIGN(bool has_row, st.step());
    if (!has_row) return AppError::db(std::string(kNoRowsText));
    return st.row().opt_i64(0);
}

}  // namespace

Result<SqlCondition> walk_start(Connection& conn, const ItemFilter& filter, SortKey sort, int64_t rows, int64_t probe) {
    SqlCondition start;
    const std::optional<Shape> shape = shape_of(filter, sort);
    if (!shape) return start;
    TAM_ASSIGN(bool near, page_near_start(conn, *shape, filter.in_trash, rows, probe));
    if (near) return start;
    TAM_ASSIGN(std::optional<int64_t> edge, range_edge(conn, *shape, filter.in_trash));
    if (!edge) {
        start.text = " AND 0";  // the range holds no item of the walk's section
        return start;
    }
    start.text = concat(" AND ", shape->order_time, shape->newest_first ? " <= ?" : " >= ?");
    start.params.emplace_back(*edge);
    return start;
}

}  // namespace tamsorel
