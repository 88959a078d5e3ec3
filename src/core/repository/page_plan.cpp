#include "repository/page_plan.h"

#include "repository/kept_indexes.h"
#include "repository/sql_lists.h"
#include "repository/walk_start.h"
#include "util/concat.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>

namespace tamsorel {

Result<int64_t> rows_up_to(Connection& conn, const std::string& select, std::vector<SqlValue> params, int64_t cap) {
    TAM_ASSIGN(Statement st, conn.cached("SELECT COUNT(*) FROM (" + select + " LIMIT ?)"));
    params.emplace_back(cap);
    TAM_TRY(bind_params(st, params));
    TAM_ASSIGN(bool has_row, st.step());
    if (!has_row) return AppError::db(std::string(kNoRowsText));
    return st.row().i64(0);
}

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

// Full-text matches below which a text search reads every row instead of walking an order's
// index, while some item has no full-text entry (the name is then tested by LIKE on every
// row): with so few matches the walk reads (nearly) every row one lookup at a time, 1.3 s
// against 0.3 s for a text that matches nothing at 500 000 items.
constexpr int64_t kFewTextMatches = 2000;

// The parts of a filter a page can start from.
enum class Part { Text, Tags, Ids, Untagged, Created, Modified, Kinds, Trash };

bool is_created(SortKey s) { return s == SortKey::CreatedAsc || s == SortKey::CreatedDesc; }
bool is_modified(SortKey s) { return s == SortKey::ModifiedAsc || s == SortKey::ModifiedDesc; }
bool is_imported(SortKey s) { return s == SortKey::ImportedAsc || s == SortKey::ImportedDesc; }

// The items of the filter's tags, counted up to `cap`: the fewest of one tag's items when all
// must be carried, the sum of them when one is enough. Pairs of trashed items count too.
Result<int64_t> tag_items_up_to(Connection& conn, const ItemFilter& f, int64_t cap) {
    const std::set<std::string> distinct(f.tag_ids.begin(), f.tag_ids.end());
    int64_t out = f.tag_mode == TagMode::And ? cap : 0;
    for (const auto& tag : distinct) {
        TAM_ASSIGN(int64_t n, rows_up_to(conn, "SELECT 1 FROM item_tags WHERE tag_id = ?", {tag}, cap));
        out = f.tag_mode == TagMode::And ? std::min(out, n) : std::min(cap, out + n);
        if (f.tag_mode == TagMode::Or && out >= cap) break;
    }
    return out;
}

// The items of the section in one time range, read from `index`, counted up to `cap`. The
// modification time's index holds every item, and the other section's items in the range are
// counted too rather than looked up one by one.
Result<int64_t> range_up_to(Connection& conn, SortKey time, std::string_view column, bool in_trash,
                            const std::optional<int64_t>& from, const std::optional<int64_t>& to, int64_t cap) {
    SqlCondition range = time_range_test(column, from, to);
    return rows_up_to(conn,
                      concat("SELECT 1 FROM items INDEXED BY ", order_index(time, in_trash), " WHERE ",
                             order_index_section(time, in_trash), range.text),
                      std::move(range.params), cap);
}

struct Smallest {
    std::optional<Part> part;
    int64_t count = 0;
};

// The smallest part of the filter that is below `cap`, if any; `trash_part` is the number of
// trashed items when the walk's index holds every item (then the trash is a part too).
Result<Smallest> smallest_part(Connection& conn, const ItemFilter& f, bool full_text, const std::optional<std::string>& text,
                               int64_t cap, std::optional<int64_t> trash_part) {
    Smallest best;
    auto consider = [&](Part part, int64_t n) {
        if (n < cap && (!best.part || n < best.count)) best = {part, n};
    };
    if (trash_part) consider(Part::Trash, *trash_part);
    if (f.ids) {
        const std::set<std::string> distinct(f.ids->begin(), f.ids->end());
        consider(Part::Ids, static_cast<int64_t>(distinct.size()));
    }
    if (full_text && text) {
        TAM_ASSIGN(int64_t n, text_matches_up_to(conn, *text, cap));
        consider(Part::Text, n);
    }
    if (!f.tag_ids.empty()) {
        TAM_ASSIGN(int64_t n, tag_items_up_to(conn, f, cap));
        consider(Part::Tags, n);
    }
    if (f.untagged_only && !f.in_trash) {
        TAM_ASSIGN(int64_t n, rows_up_to(conn, "SELECT 1 FROM untagged_items", {}, cap));
        consider(Part::Untagged, n);
    }
    if (f.created_from || f.created_to) {
        TAM_ASSIGN(int64_t n, range_up_to(conn, SortKey::CreatedAsc, "created_at", f.in_trash, f.created_from,
                                          f.created_to, cap));
        consider(Part::Created, n);
    }
    if (f.modified_from || f.modified_to) {
        TAM_ASSIGN(int64_t n, range_up_to(conn, SortKey::ModifiedAsc, "modified_at", f.in_trash, f.modified_from,
                                          f.modified_to, cap));
        consider(Part::Modified, n);
    }
    if (!f.kinds.empty() && !f.in_trash) {
        std::vector<std::string> words;
        for (ItemKind k : f.kinds) words.emplace_back(item_kind_word(k));
        TAM_ASSIGN(int64_t n, rows_up_to(conn,
                                         "SELECT 1 FROM items INDEXED BY idx_items_kind WHERE trashed_at IS NULL"
                                         " AND kind IN (SELECT value FROM json_each(?))",
                                         {json_list(words)}, cap));
        consider(Part::Kinds, n);
    }
    return best;
}

// Every test row by row: no index but the walk's serves one.
IndexUse tested_per_row(bool full_text) {
    IndexUse use;
    use.trash = true;
    use.kind = false;
    use.text = full_text ? TextTest::IndexProbe : TextTest::NameOrIndex;
    use.modified = false;
    use.created = false;
    use.tag_list = false;
    use.id_list = false;
    use.untagged_list = false;
    return use;
}

std::string indexed_by(std::string_view index) { return concat("items INDEXED BY ", index); }

}  // namespace

Result<int64_t> text_matches_up_to(Connection& conn, std::string_view text, int64_t cap) {
    return conn.query_one<int64_t>("SELECT COUNT(*) FROM (SELECT 1 FROM items_fts WHERE items_fts MATCH ?1 LIMIT ?2)",
                                   [](const Row& r) { return r.i64(0); }, fts_phrase(text), cap);
}

// Map rows belong to items (a foreign key, one per item), and each full-text row has its size
// row, so three counts of whole tables tell it. Each reads every page of its table's smallest
// index (up to 30 ms at 500 000 items when they are out of the page cache).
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

// All items less the trashed ones, which their own index holds (a whole-table count is the
// number of its pages' entries, not a walk of its rows).
Result<int64_t> count_all(Connection& conn, bool in_trash) {
    const std::string_view key = in_trash ? "trashed items" : "live items";
    TAM_ASSIGN(std::optional<int64_t> known, conn.recall(key));
    if (known) return *known;
    TAM_ASSIGN(int64_t n, conn.query_one<int64_t>(in_trash ? "SELECT COUNT(*) FROM items WHERE trashed_at IS NOT NULL"
                                                           : "SELECT (SELECT COUNT(*) FROM items)"
                                                             " - (SELECT COUNT(*) FROM items WHERE trashed_at IS NOT NULL)",
                                                  [](const Row& r) { return r.i64(0); }));
    TAM_TRY(conn.remember(key, n));
    return n;
}

std::optional<std::string> full_text_of(const ItemFilter& filter) {
    if (!filter.text) return std::nullopt;
    std::string text = search_text(*filter.text);
    if (!uses_full_text(text)) return std::nullopt;
    return text;
}

namespace {

// Whether every kept index is there as this version makes it; remembered once it is (until
// then, after the open of a library made before them, they are being made one at a time).
Result<bool> kept_indexes_ready(Connection& conn) {
    constexpr std::string_view kKey = "kept indexes ready";
    TAM_ASSIGN(std::optional<int64_t> known, conn.recall(kKey));
    if (known) return true;
    TAM_ASSIGN(bool due, kept_indexes_due(conn));
    if (!due) TAM_TRY(conn.remember(kKey, 1));
    return !due;
}

}  // namespace

Result<PagePlan> plan_page(Connection& conn, const ItemFilter& filter, SortKey sort, int64_t limit, int64_t offset) {
    PagePlan plan;
    plan.filter = filter;
    plan.order_by = kSortOrderBy[static_cast<std::size_t>(sort)];
    // While the kept indexes are being made, a page names none of them (a name not yet made
    // would fail the statement): SQLite reads it with what is there.
    TAM_ASSIGN(bool ready, kept_indexes_ready(conn));
    if (!ready) {
        plan.from = "items";
        plan.use = IndexUse{};
        return plan;
    }
    const std::optional<std::string> text = full_text_of(filter);
    bool full_text = false;
    if (text) {
        TAM_ASSIGN(full_text, full_text_complete(conn));
    }
    if (text && !full_text) {
        // A name is then found by LIKE alone: with few full-text matches, every row is read
        // once (and only the matches sorted) rather than looked up one at a time along an order.
        TAM_ASSIGN(int64_t matches, text_matches_up_to(conn, *text, kFewTextMatches));
        if (matches < kFewTextMatches) {
            plan.from = "items";
            plan.use = IndexUse{};
            plan.use.trash = false;
            return plan;
        }
    }
    // The rows the walk's index holds: the section's, or every item when the order's index
    // holds live and trashed items alike (then the trash is one part of them).
    TAM_ASSIGN(int64_t items, count_all(conn, filter.in_trash));
    std::optional<int64_t> trash_part;
    if (filter.in_trash && order_index_holds_all(sort)) {
        trash_part = items;
        TAM_ASSIGN(int64_t live, count_all(conn, false));
        items += live;
    }
    const double rows = static_cast<double>(limit) + static_cast<double>(offset);
    const int64_t cap = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(std::sqrt(rows * static_cast<double>(items) / 2))));
    TAM_ASSIGN(Smallest smallest, smallest_part(conn, filter, full_text, text, cap, trash_part));

    plan.use = tested_per_row(full_text);
    if (!smallest.part) {
        // The walk along the order's index, or, for the live untagged items in import or
        // creation order, along the kept table's own index of that time.
        if (filter.untagged_only && !filter.in_trash && (is_imported(sort) || is_created(sort))) {
            plan.from = "untagged_items u CROSS JOIN items ON items.id = u.item_id";
            plan.filter.untagged_only = false;  // the table holds exactly those
            plan.use.trash = false;             // the items are looked up by id
            plan.order_by = sort == SortKey::ImportedDesc  ? "u.imported DESC, u.item_id DESC"
                            : sort == SortKey::ImportedAsc ? "u.imported ASC, u.item_id ASC"
                            : sort == SortKey::CreatedDesc ? "u.created DESC, u.item_id DESC"
                                                           : "u.created ASC, u.item_id ASC";
            // A creation range in creation order is where that walk starts and ends.
            if (is_created(sort) && filter.created_from) {
                plan.bounds.text += " AND u.created >= ?";
                plan.bounds.params.emplace_back(*filter.created_from);
            }
            if (is_created(sort) && filter.created_to) {
                plan.bounds.text += " AND u.created < ?";
                plan.bounds.params.emplace_back(*filter.created_to);
            }
            return plan;
        }
        plan.from = indexed_by(order_index(sort, filter.in_trash));
        // A range of the order's own time is where the walk starts and ends.
        plan.use.modified = is_modified(sort);
        plan.use.created = is_created(sort);
        // In the trash, along an index of every item, the trashed items are told apart by their
        // own index while making the list of them costs less than the rows the walk would read
        // for the test: about (offset + limit) * items / trashed rows, each read at about 25 times
        // the cost of one entry of the list (a 10 000-item trash at 500 000 items: 4.7 ms a page
        // against 27-31 ms). A live walk tests the column: its rows are mostly live, and the list
        // would be looked up for every entry it passes.
        if (filter.in_trash && order_index_holds_all(sort)) {
            plan.use.trash_list = *trash_part > 0 && *trash_part < 8 * cap;
        }
        // Through a range of the other time, the walk may start where the range's items do.
        const int64_t page_end =
            offset > std::numeric_limits<int64_t>::max() - limit ? std::numeric_limits<int64_t>::max() : limit + offset;
        // Its first cap entries hold the page already when a range of at least 2 * cap items
        // is spread evenly along the order (a match every items / (2 * cap) entries, offset +
        // limit of them within cap); a smaller range costs little to read for its edge.
        TAM_ASSIGN(SqlCondition start, walk_start(conn, filter, sort, page_end, cap));
        plan.bounds.text += start.text;
        for (auto& p : start.params) plan.bounds.params.push_back(std::move(p));
        return plan;
    }
    plan.from = "items";
    switch (*smallest.part) {
    case Part::Text:
        plan.use.trash = false;
        plan.use.text = TextTest::IndexList;
        break;
    case Part::Tags:
        plan.use.trash = false;
        plan.use.tag_list = true;
        break;
    case Part::Ids:
        plan.use.trash = false;
        plan.use.id_list = true;
        break;
    case Part::Untagged:
        plan.from = "untagged_items u CROSS JOIN items ON items.id = u.item_id";
        plan.filter.untagged_only = false;
        plan.use.trash = false;
        break;
    case Part::Created:
        plan.from = indexed_by(order_index(SortKey::CreatedAsc, filter.in_trash));
        plan.use.created = true;
        break;
    case Part::Modified:
        plan.from = indexed_by(order_index(SortKey::ModifiedAsc, filter.in_trash));
        plan.use.modified = true;
        break;
    case Part::Kinds:
        plan.from = indexed_by("idx_items_kind");
        plan.use.kind = true;
        break;
    case Part::Trash:
        plan.from = indexed_by("idx_items_trashed");
        break;
    }
    return plan;
}

}  // namespace tamsorel
