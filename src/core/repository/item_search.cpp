#include "repository/item_search.h"

#include "repository/item_columns.h"
#include "repository/item_condition.h"
#include "repository/item_repository.h"
#include "repository/page_plan.h"
#include "util/concat.h"
#include "util/unicode.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace tamsorel {
namespace {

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
// 143 ms; a modification range, which the live items' time indexes hold, 35 against 150 ms).
// A position or untagged test is read from every row, and a plain scan does that 3-5x faster
// than a walk through an index. The trash starts from its own index. A text goes by the
// full-text index when it holds every name (see every_match_use), else it is read from every
// row too.
// The modification time's own index holds trashed items too, so it is kept out of the count's
// scans: a range of it would look every item up.
IndexUse count_index_use(const ItemFilter& f, bool full_text) {
    if (f.in_trash) return {true, true};
    const bool text = f.text && !search_text(*f.text).empty();
    IndexUse use{true, true};
    use.modified = false;
    if (full_text) {
        use.trash = !(f.has_location || f.modified_from || f.modified_to || f.untagged_only);
        use.text = TextTest::IndexList;
    } else if (text || f.has_location || f.untagged_only) {
        use.trash = false;
    }
    return use;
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
    TAM_ASSIGN(PagePlan plan, plan_page(conn, filter, sort, limit, offset));
    SqlCondition cond = build_item_condition(plan.filter, plan.use);
    std::string page_sql = concat("SELECT " TAM_ITEM_COLUMNS " FROM ", plan.from, " WHERE ", cond.text, plan.bounds.text,
                                  " ORDER BY ", plan.order_by, limit_offset(limit));
    for (auto& p : plan.bounds.params) cond.params.push_back(std::move(p));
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
