#include "repository/walk_start.h"

#include "repository/kept_indexes.h"
#include "util/concat.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsorel {
namespace {

// A walk in one time's order through a range of the other time, and the indexes it reads.
struct Shape {
    std::string_view order_time;     // the column the walk follows
    std::string_view range_time;     // the column of the range
    std::optional<int64_t> from, to;  // the range: from <= time < to
    std::string_view walk_index;     // the order's index, which holds the range's time
    std::string_view walk_section;   // the condition that index's entries are chosen by
    std::string_view range_index;    // the range's index, which holds the order's time
    std::string_view range_section;
    bool newest_first = true;
};

std::string_view section_of(std::string_view index, bool in_trash) {
    // The modification time's index holds every item; the creation time's, one section.
    if (index == order_index(SortKey::ModifiedAsc, in_trash)) return "1";
    return in_trash ? "trashed_at IS NOT NULL" : "trashed_at IS NULL";
}

std::optional<Shape> shape_of(const ItemFilter& f, SortKey sort) {
    const bool created_range = f.created_from || f.created_to;
    const bool modified_range = f.modified_from || f.modified_to;
    Shape s;
    if ((sort == SortKey::ModifiedDesc || sort == SortKey::ModifiedAsc) && created_range && !modified_range) {
        s = {"modified_at", "created_at", f.created_from, f.created_to, {}, {}, order_index(SortKey::CreatedAsc, f.in_trash),
             {}, sort == SortKey::ModifiedDesc};
    } else if ((sort == SortKey::CreatedDesc || sort == SortKey::CreatedAsc) && modified_range && !created_range) {
        s = {"created_at", "modified_at", f.modified_from, f.modified_to, {}, {}, order_index(SortKey::ModifiedAsc, f.in_trash),
             {}, sort == SortKey::CreatedDesc};
    } else {
        return std::nullopt;
    }
    s.walk_index = order_index(sort, f.in_trash);
    s.walk_section = section_of(s.walk_index, f.in_trash);
    s.range_section = section_of(s.range_index, f.in_trash);
    return s;
}

// " AND <column> >= ? AND <column> < ?" for the ends the range has, their values appended.
std::string range_test(std::string_view column, const Shape& s, std::vector<SqlValue>& params) {
    std::string text;
    if (s.from) {
        text += concat(" AND ", column, " >= ?");
        params.emplace_back(*s.from);
    }
    if (s.to) {
        text += concat(" AND ", column, " < ?");
        params.emplace_back(*s.to);
    }
    return text;
}

// Whether the first `probe` entries of the walk's index hold `rows` items of the range: a guess of
// where the walk ends. Where the index holds both sections, each entry in the range is looked up
// for its section (at most the probe's entries; a trash of far times would otherwise pass for
// the page).
Result<bool> page_near_start(Connection& conn, const Shape& s, bool in_trash, int64_t rows, int64_t probe) {
    std::vector<SqlValue> params{probe};
    std::string tests = range_test("t", s, params);
    if (s.walk_section == "1") {
        tests += in_trash ? " AND EXISTS (SELECT 1 FROM items o WHERE o.rowid = r AND o.trashed_at IS NOT NULL)"
                          : " AND EXISTS (SELECT 1 FROM items o WHERE o.rowid = r AND o.trashed_at IS NULL)";
    }
    params.emplace_back(rows);
    TAM_ASSIGN(Statement st, conn.cached(concat("SELECT COUNT(*) FROM (SELECT 1 FROM (SELECT rowid AS r, ", s.range_time,
                                                " AS t FROM items INDEXED BY ", s.walk_index, " WHERE ", s.walk_section,
                                                " ORDER BY ", s.order_time, s.newest_first ? " DESC" : " ASC",
                                                " LIMIT ?) WHERE 1", tests, " LIMIT ?)")));
    TAM_TRY(bind_params(st, params));
    TAM_ASSIGN(bool has_row, st.step());
    if (!has_row) return AppError::db(std::string(kNoRowsText));
    TAM_ASSIGN(int64_t found, st.row().i64(0));
    return found >= rows;
}

// The greatest (newest first) or least order time of the range's items, none when it holds no
// item: one read of each entry of the range's index.
Result<std::optional<int64_t>> range_edge(Connection& conn, const Shape& s) {
    std::vector<SqlValue> params;
    const std::string in_range = range_test(s.range_time, s, params);
    TAM_ASSIGN(Statement st, conn.cached(concat("SELECT ", s.newest_first ? "MAX(" : "MIN(", s.order_time,
                                                ") FROM items INDEXED BY ", s.range_index, " WHERE ", s.range_section,
                                                in_range)));
    TAM_TRY(bind_params(st, params));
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
    TAM_ASSIGN(std::optional<int64_t> edge, range_edge(conn, *shape));
    if (!edge) {
        start.text = " AND 0";  // the range holds no item of the walk's section
        return start;
    }
    start.text = concat(" AND ", shape->order_time, shape->newest_first ? " <= ?" : " >= ?");
    start.params.emplace_back(*edge);
    return start;
}

}  // namespace tamsorel
