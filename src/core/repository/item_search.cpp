#include "repository/item_search.h"

#include "repository/item_columns.h"
#include "repository/item_condition.h"
#include "repository/item_repository.h"
#include "util/unicode.h"

#include <array>
#include <optional>
#include <string_view>

namespace tamsorel {
namespace {

// The fixed ORDER BY text of each sort key; its last term is the id in the same direction.
constexpr std::array<std::string_view, 10> kSortOrderBy = {
    "imported_at DESC, id DESC",
    "imported_at ASC, id ASC",
    "modified_at DESC, id DESC",
    "modified_at ASC, id ASC",
    "created_at DESC, id DESC",
    "created_at ASC, id ASC",
    "display_name COLLATE NOCASE ASC, id ASC",
    "display_name COLLATE NOCASE DESC, id DESC",
    "size DESC, id DESC",
    "size ASC, id ASC",
};

bool has_sort_index(SortKey sort) {
    return sort == SortKey::ImportedDesc || sort == SortKey::ImportedAsc || sort == SortKey::CreatedDesc ||
           sort == SortKey::CreatedAsc;
}

// How the statements are written, from EXPLAIN QUERY PLAN and timings of every filter shape at
// 500 000 items (bench_query_plan_bench). The tests and their parameters are always the same.
//
// The page, in an order that an index of live items follows (import or creation time): the
// planner walks that index and stops at the end of the page, reading about (offset + limit) /
// (share of matches) rows, so a search for one letter reads a few hundred rows instead of
// sorting 300 000 matches (0.7 ms instead of 1.6 s), a note section with text a few thousand.
// The kind test must not take the kind index then, or every item of the kind is sorted (0.5 s
// for the images). Its worst case, a text that matches nothing, walks the whole index: 3x a
// plain scan (0.95 s against 0.3 s). In other orders every match is sorted anyway, and walking
// an index row by row into the table costs 3-5x a plain scan, so the trash test is kept from
// the indexes.
IndexUse page_index_use(const ItemFilter& filter, SortKey sort) {
    if (filter.in_trash || !has_sort_index(sort)) return {false, true};
    return {true, false};
}

// Full-text matches below which a text search reads every row instead of walking an order's
// index: with so few matches the walk reads (nearly) every row one lookup at a time, 1.3 s
// against 0.3 s for a text that matches nothing at 500 000 items.
constexpr int64_t kFewTextMatches = 2000;

// Whether the filter's text (of three characters or more, the ones the full-text index serves)
// matches fewer than kFewTextMatches full-text rows. Only the plan follows from it: the
// statement tests the names and the index as always.
Result<bool> text_matches_few(Connection& conn, const ItemFilter& filter) {
    if (!filter.text) return false;
    const std::string text = search_text(*filter.text);
    if (count_chars(text) < 3) return false;
    TAM_ASSIGN(int64_t matches,
               conn.query_one<int64_t>("SELECT COUNT(*) FROM (SELECT 1 FROM items_fts WHERE items_fts MATCH ?1 LIMIT ?2)",
                                       [](const Row& r) { return r.i64(0); }, fts_phrase(text), kFewTextMatches));
    return matches < kFewTextMatches;
}

// The count: the indexes pay where they serve the conditions themselves (no filter: the live
// items' index, 42 ms against 189 ms; kinds 11 against 160 ms; a creation range 6 against
// 143 ms). A text, position, modification range or untagged test is read from every row, and a
// plain scan does that 3-5x faster than a walk through an index.
IndexUse count_index_use(const ItemFilter& f) {
    const bool text = f.text && !search_text(*f.text).empty();
    if (f.in_trash || text || f.has_location || f.modified_from || f.modified_to || f.untagged_only) {
        return {false, true};
    }
    return {true, true};
}

// The untagged section's pages in import or creation order walk the kept table of untagged
// live items by that time and look up each item of the page, instead of walking every live item
// and testing it for tags (3.9 s a page at 500 000 items).
std::optional<std::string_view> untagged_order_by(const ItemFilter& filter, SortKey sort) {
    if (!filter.untagged_only || filter.in_trash) return std::nullopt;
    switch (sort) {
    case SortKey::ImportedDesc: return "u.imported DESC, u.item_id DESC";
    case SortKey::ImportedAsc: return "u.imported ASC, u.item_id ASC";
    case SortKey::CreatedDesc: return "u.created DESC, u.item_id DESC";
    case SortKey::CreatedAsc: return "u.created ASC, u.item_id ASC";
    default: return std::nullopt;
    }
}

// Whether the filter asks for the live untagged items and nothing else: their number is the
// kept table's.
bool only_live_untagged(const ItemFilter& filter) {
    ItemFilter plain = filter;
    if (plain.text && search_text(*plain.text).empty()) plain.text.reset();
    ItemFilter untagged;
    untagged.untagged_only = true;
    untagged.tag_mode = plain.tag_mode;
    return plain == untagged;
}

// The limit is written into the text, since SQLite plans an ORDER BY ... LIMIT by a constant
// limit only; the offset is bound, so the pages of one search share one prepared statement.
std::string limit_offset(int64_t limit) { return " LIMIT " + std::to_string(limit) + " OFFSET ?"; }

}  // namespace

Result<std::vector<Item>> search_page(Connection& conn, const ItemFilter& filter, SortKey sort, int64_t limit,
                                      int64_t offset) {
    std::string page_sql;
    SqlCondition cond;
    if (const auto order_by = untagged_order_by(filter, sort)) {
        ItemFilter rest = filter;
        rest.untagged_only = false;  // the table holds exactly those
        cond = build_item_condition(rest, {false, false});
        page_sql = "SELECT " TAM_ITEM_COLUMNS " FROM untagged_items u CROSS JOIN items ON items.id = u.item_id WHERE ";
        page_sql += cond.text;
        page_sql += " ORDER BY ";
        page_sql += *order_by;
    } else {
        IndexUse use = page_index_use(filter, sort);
        if (use.trash) {
            TAM_ASSIGN(bool few, text_matches_few(conn, filter));
            if (few) use = {false, true};
        }
        cond = build_item_condition(filter, use);
        page_sql = "SELECT " TAM_ITEM_COLUMNS " FROM items WHERE ";
        page_sql += cond.text;
        page_sql += " ORDER BY ";
        page_sql += kSortOrderBy[static_cast<std::size_t>(sort)];
    }
    page_sql += limit_offset(limit);
    cond.params.emplace_back(offset);
    TAM_ASSIGN(Statement page, conn.cached(page_sql));
    TAM_TRY(bind_params(page, cond.params));
    return collect_rows<Item>(page, read_item_row);
}

Result<int64_t> count_matches(Connection& conn, const ItemFilter& filter) {
    if (only_live_untagged(filter)) {
        return conn.query_one<int64_t>("SELECT COUNT(*) FROM untagged_items", [](const Row& r) { return r.i64(0); });
    }
    const SqlCondition cond = build_item_condition(filter, count_index_use(filter));
    TAM_ASSIGN(Statement count, conn.cached("SELECT COUNT(*) FROM items WHERE " + cond.text));
    TAM_TRY(bind_params(count, cond.params));
    TAM_ASSIGN(bool has_row, count.step());
    if (!has_row) return AppError::db(std::string(kNoRowsText));
    return count.row().i64(0);
}

Result<ItemSearchPage> search_items(Connection& conn, const ItemFilter& filter, SortKey sort, int64_t limit,
                                    int64_t offset) {
    ItemSearchPage out;
    TAM_ASSIGN(out.total, count_matches(conn, filter));
    TAM_ASSIGN(out.items, search_page(conn, filter, sort, limit, offset));
    return out;
}

}  // namespace tamsorel
