#include "repository/item_search.h"

#include "repository/item_columns.h"
#include "repository/item_condition.h"
#include "repository/item_repository.h"
#include "util/unicode.h"

#include <algorithm>
#include <array>
#include <cmath>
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

// How the statements are written, from EXPLAIN QUERY PLAN and timings of every filter shape at
// 500 000 items (bench_query_plan_bench, bench_sort_orders_bench). The tests and their
// parameters are always the same.
//
// The page: every order has an index of live items that follows it (import and creation time
// in the schema, the others kept beside it: repository/kept_indexes.h), so the planner walks
// that index and stops at the end of the page, reading about (offset + limit) / (share of
// matches) rows: a search for one letter reads a few hundred rows instead of sorting 300 000
// matches (0.7 ms instead of 1.6 s), a note section with text a few thousand. The kind test
// must not take the kind index then, or every item of the kind is sorted (0.5 s for the
// images), nor may a modification range take the modification time's index in another order,
// or every item of the range is sorted (1.1 s against 1.2 ms for items modified since a given
// day, in creation order). The trash has indexes of its own, which hold only the trashed items,
// one for every order: every statement of the trash starts from one of them.
IndexUse page_index_use(const ItemFilter& filter, SortKey sort) {
    IndexUse use{true, filter.in_trash};
    use.modified = sort == SortKey::ModifiedDesc || sort == SortKey::ModifiedAsc;
    return use;
}

// Full-text matches below which a text search reads every row instead of walking an order's
// index, while some item has no full-text entry (the name is then tested by LIKE on every
// row): with so few matches the walk reads (nearly) every row one lookup at a time, 1.3 s
// against 0.3 s for a text that matches nothing at 500 000 items.
constexpr int64_t kFewTextMatches = 2000;

// The number of full-text matches of `text`, counted up to `cap` (a count that stops there costs
// what reading that many matches does).
Result<int64_t> text_matches_up_to(Connection& conn, std::string_view text, int64_t cap) {
    return conn.query_one<int64_t>("SELECT COUNT(*) FROM (SELECT 1 FROM items_fts WHERE items_fts MATCH ?1 LIMIT ?2)",
                                   [](const Row& r) { return r.i64(0); }, fts_phrase(text), cap);
}

// Whether every item has its full-text entry: then the index holds every name, and a name that
// contains the text is among the index's matches. Map rows belong to items (a foreign key, one
// per item), and each full-text row has its size row, so three counts of whole tables tell it.
// Each reads every page of its table's smallest index (up to 30 ms at 500 000 items when they
// are out of the page cache), so the answer is kept until the database changes.
Result<bool> full_text_complete(Connection& conn) {
    constexpr std::string_view kKey = "full text complete";
    TAM_ASSIGN(std::optional<int64_t> known, conn.recall(kKey));
    if (known) return *known != 0;
    TAM_ASSIGN(bool complete,
               conn.query_one<bool>("SELECT (SELECT COUNT(*) FROM items) = (SELECT COUNT(*) FROM items_fts_map)"
                                    " AND (SELECT COUNT(*) FROM items_fts_map) = (SELECT COUNT(*) FROM items_fts_docsize)",
                                    [](const Row& r) { return r.boolean(0); }));
    TAM_TRY(conn.remember(kKey, complete ? 1 : 0));
    return complete;
}

// Live or trashed items, every one: all items less the trashed ones, which their own index
// holds (a whole-table count is the number of its pages' entries, not a walk of its rows).
Result<int64_t> count_all(Connection& conn, bool in_trash) {
    return conn.query_one<int64_t>(in_trash ? "SELECT COUNT(*) FROM items WHERE trashed_at IS NOT NULL"
                                            : "SELECT (SELECT COUNT(*) FROM items)"
                                              " - (SELECT COUNT(*) FROM items WHERE trashed_at IS NOT NULL)",
                                   [](const Row& r) { return r.i64(0); });
}

// The text of the filter when it is one the full-text index serves (three characters or more).
std::optional<std::string> full_text_of(const ItemFilter& filter) {
    if (!filter.text) return std::nullopt;
    std::string text = search_text(*filter.text);
    if (!uses_full_text(text)) return std::nullopt;
    return text;
}

// How the text of a page that walks an order's index is tested. A common text is probed per
// row, so the walk stops at the page: reading a row and its full-text rowid costs about 3 us,
// and the walk reads (offset + limit) * items / matches rows. A rarer text is tested by its list
// of matching ids with the live items' indexes kept out, so SQLite starts from the matches:
// about 7 us a match, and only the matches are sorted. The walk pays when
// matches^2 > (offset + limit) * items / 2 (7 000 matches for the first page at 500 000 items).
// Matches that gather at the far end of the order make the walk read more, as they did before.
Result<IndexUse> walk_text_use(Connection& conn, std::string_view text, IndexUse walk, int64_t limit, int64_t offset) {
    TAM_ASSIGN(int64_t items, count_all(conn, false));
    const double rows = static_cast<double>(limit) + static_cast<double>(offset);
    const auto common_from = static_cast<int64_t>(std::ceil(std::sqrt(rows * static_cast<double>(items) / 2)));
    TAM_ASSIGN(int64_t matches, text_matches_up_to(conn, text, std::max<int64_t>(common_from, 1)));
    if (matches >= common_from) {
        walk.text = TextTest::IndexProbe;
        return walk;
    }
    return IndexUse{false, false, TextTest::IndexList};
}

// How the text of a search in the trash is tested: from the trash's index, each trashed item's
// full-text rowid looked up among the matches, or, when the text has fewer matches than the trash
// holds items, from the matches. Either way the work follows the smaller of the two.
Result<IndexUse> trash_text_use(Connection& conn, std::string_view text) {
    TAM_ASSIGN(int64_t trashed, count_all(conn, true));
    TAM_ASSIGN(int64_t matches, text_matches_up_to(conn, text, std::max<int64_t>(trashed, 1)));
    if (matches < trashed) return IndexUse{false, true, TextTest::IndexList};
    return IndexUse{true, true, TextTest::IndexProbe};
}

// How the text is tested where every match is read (a count): from
// the matches, unless tags, ids or the untagged section are asked for, whose list then gives
// fewer rows to look up than a common text has matches, and a list of matching ids would cost
// more to make than the lookups. A kind's index gives many rows, so a kind is read from it only
// for a text that matches at least a sixteenth of the items (48 000 notes with "rep" at 500 000
// items: 0.2 s against 0.8 s from the matches; a text that matches nothing, 0.3 s against none).
bool has_own_rows(const ItemFilter& filter) {
    return !filter.tag_ids.empty() || filter.ids.has_value() || filter.untagged_only;
}

// From the matches, the indexes of the other tests are kept out, so SQLite starts there.
Result<IndexUse> every_match_use(Connection& conn, const ItemFilter& filter, std::string_view text, IndexUse use) {
    bool probe = has_own_rows(filter);
    if (!probe && !filter.kinds.empty()) {
        TAM_ASSIGN(int64_t items, count_all(conn, filter.in_trash));
        const int64_t common_from = std::max<int64_t>(items / 16, 1);
        TAM_ASSIGN(int64_t matches, text_matches_up_to(conn, text, common_from));
        probe = matches >= common_from;
    }
    if (!probe) return IndexUse{false, false, TextTest::IndexList};
    use.text = TextTest::IndexProbe;
    return use;
}

// The count: the indexes pay where they serve the conditions themselves (no filter: the live
// items' index, 42 ms against 189 ms; kinds 11 against 160 ms; a creation range 6 against
// 143 ms). A position, modification range or untagged test is read from every row, and a
// plain scan does that 3-5x faster than a walk through an index. The trash starts from its
// own index. A text goes by the full-text index when it holds every name (see
// every_match_use), else it is read from every row too.
IndexUse count_index_use(const ItemFilter& f, bool full_text) {
    if (f.in_trash) return {true, true};
    const bool text = f.text && !search_text(*f.text).empty();
    if (full_text) return {!(f.has_location || f.modified_from || f.modified_to || f.untagged_only), true, TextTest::IndexList};
    if (text || f.has_location || f.modified_from || f.modified_to || f.untagged_only) return {false, true};
    return {true, true};
}

// Whether the filter holds no test but the trash flag and, at most, `text`.
bool only_text(const ItemFilter& filter, bool with_text) {
    ItemFilter plain;
    plain.in_trash = filter.in_trash;
    plain.tag_mode = filter.tag_mode;
    if (with_text) plain.text = filter.text;
    ItemFilter given = filter;
    if (given.text && search_text(*given.text).empty()) given.text.reset();
    return given == plain;
}

// The count of a text alone, from the full-text matches themselves: those of trashed items are
// told apart by a list of the trashed items' full-text rowids (the trash's index gives them),
// so no match is looked up (70 ms for 160 000 matches at 500 000 items, against 700 ms for a
// scan that tests every row). Only while the index is complete: every full-text row then
// belongs to an item.
Result<int64_t> count_text_alone(Connection& conn, std::string_view text, bool in_trash) {
    TAM_ASSIGN(Statement count,
               conn.cached(std::string("SELECT COUNT(*) FROM items_fts WHERE items_fts MATCH ?1 AND +rowid ") +
                           (in_trash ? "IN" : "NOT IN") +
                           " (SELECT m.rowid FROM items t CROSS JOIN items_fts_map m ON m.item_id = t.id"
                           " WHERE t.trashed_at IS NOT NULL)"));
    TAM_TRY(count.bind(1, fts_phrase(text)));
    TAM_ASSIGN(bool has_row, count.step());
    if (!has_row) return AppError::db(std::string(kNoRowsText));
    return count.row().i64(0);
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
    const std::optional<std::string> text = full_text_of(filter);
    bool full_text = false;
    if (text) {
        TAM_ASSIGN(full_text, full_text_complete(conn));
    }
    std::string page_sql;
    SqlCondition cond;
    if (const auto order_by = untagged_order_by(filter, sort)) {
        ItemFilter rest = filter;
        rest.untagged_only = false;  // the table holds exactly those
        IndexUse use{false, false};
        if (full_text) {
            TAM_ASSIGN(use, walk_text_use(conn, *text, use, limit, offset));
        }
        use.trash = use.kind = false;  // the kept table is the walk
        cond = build_item_condition(rest, use);
        page_sql = "SELECT " TAM_ITEM_COLUMNS " FROM untagged_items u CROSS JOIN items ON items.id = u.item_id WHERE ";
        page_sql += cond.text;
        page_sql += " ORDER BY ";
        page_sql += *order_by;
    } else {
        IndexUse use = page_index_use(filter, sort);
        if (full_text) {
            if (filter.in_trash) {
                TAM_ASSIGN(use, trash_text_use(conn, *text));
            } else if (has_own_rows(filter)) {
                // Tags or ids give SQLite a list to start from: the text is looked up only for
                // their items.
                use.text = TextTest::IndexProbe;
            } else {
                TAM_ASSIGN(use, walk_text_use(conn, *text, use, limit, offset));
            }
        } else if (text && !filter.in_trash) {
            TAM_ASSIGN(int64_t matches, text_matches_up_to(conn, *text, kFewTextMatches));
            if (matches < kFewTextMatches) use = {false, true};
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
    if (only_text(filter, false)) return count_all(conn, filter.in_trash);
    const std::optional<std::string> text = full_text_of(filter);
    bool full_text = false;
    if (text) {
        TAM_ASSIGN(full_text, full_text_complete(conn));
    }
    if (full_text && only_text(filter, true)) return count_text_alone(conn, *text, filter.in_trash);
    IndexUse use = count_index_use(filter, full_text);
    if (full_text && filter.in_trash) {
        TAM_ASSIGN(use, trash_text_use(conn, *text));
    } else if (full_text) {
        TAM_ASSIGN(use, every_match_use(conn, filter, *text, use));
    }
    const SqlCondition cond = build_item_condition(filter, use);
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
