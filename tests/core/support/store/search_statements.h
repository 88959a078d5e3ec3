#pragma once
// For the search tests: the ORDER BY text of every sort key, in the order of SortKey; a trace
// callback that keeps the page statements the search runs, with their values in place; and the
// filter written plainly, one condition tested on every row, which the pages are checked against.

#include "repository/item_columns.h"
#include "repository/item_condition.h"
#include "repository/item_search.h"
#include "repository/sql_lists.h"
#include "util/unicode.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tamsorel::testing {

inline constexpr std::array<const char*, 10> kOrderBy = {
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

// For sqlite3_trace_v2 with SQLITE_TRACE_STMT: `out` is a std::vector<std::string>.
inline int keep_page_statement(unsigned, void* out, void* stmt, void*) {
    char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
    if (sql && std::string_view(sql).starts_with("SELECT " TAM_ITEM_COLUMNS)) {
        static_cast<std::vector<std::string>*>(out)->emplace_back(sql);
    }
    sqlite3_free(sql);
    return 0;
}

// The filter as one condition, written without any regard for indexes.
inline SqlCondition plain_condition(const ItemFilter& f) {
    SqlCondition c;
    c.text = f.in_trash ? "trashed_at IS NOT NULL" : "trashed_at IS NULL";
    if (!f.kinds.empty()) {
        c.text += " AND kind IN (" + placeholders(f.kinds.size()) + ")";
        for (ItemKind k : f.kinds) c.params.emplace_back(std::string(item_kind_word(k)));
    }
    if (f.has_location) c.text += " AND latitude IS NOT NULL AND longitude IS NOT NULL";
    auto bound = [&](const std::optional<int64_t>& v, const char* test) {
        if (!v) return;
        c.text += test;
        c.params.emplace_back(*v);
    };
    bound(f.modified_from, " AND modified_at >= ?");
    bound(f.modified_to, " AND modified_at < ?");
    bound(f.created_from, " AND created_at >= ?");
    bound(f.created_to, " AND created_at < ?");
    if (f.ids) {
        c.text += f.ids->empty() ? " AND 0" : " AND id IN (" + placeholders(f.ids->size()) + ")";
        for (const auto& id : *f.ids) c.params.emplace_back(id);
    }
    if (f.untagged_only) c.text += " AND NOT EXISTS (SELECT 1 FROM item_tags WHERE item_id = items.id)";
    if (!f.tag_ids.empty()) {
        c.text += " AND id IN (SELECT item_id FROM item_tags WHERE tag_id IN (" + placeholders(f.tag_ids.size()) +
                  ") GROUP BY item_id";
        if (f.tag_mode == TagMode::And) {
            const std::set<std::string> distinct(f.tag_ids.begin(), f.tag_ids.end());
            c.text += " HAVING COUNT(DISTINCT tag_id) = " + std::to_string(distinct.size());
        }
        c.text += ")";
        for (const auto& t : f.tag_ids) c.params.emplace_back(t);
    }
    const std::string text = f.text ? search_text(*f.text) : "";
    if (!text.empty()) {
        c.text += " AND (display_name LIKE ? ESCAPE '\\'";
        c.params.emplace_back(like_pattern(text));
        if (count_chars(text) >= 3) {
            c.text += " OR id IN (SELECT item_id FROM items_fts_map WHERE rowid IN"
                      " (SELECT rowid FROM items_fts WHERE items_fts MATCH ?))";
            c.params.emplace_back(fts_phrase(text));
        }
        c.text += ")";
    }
    return c;
}

// The ids of one page of the filter by the plain condition, sorted by the ORDER BY text.
inline std::vector<std::string> plain_ids(Connection& conn, const ItemFilter& f, SortKey sort, int64_t limit, int64_t offset) {
    const SqlCondition c = plain_condition(f);
    auto st = conn.prepare("SELECT id FROM items WHERE " + c.text + " ORDER BY " +
                           kOrderBy[static_cast<std::size_t>(sort)] + " LIMIT " + std::to_string(limit) + " OFFSET " +
                           std::to_string(offset));
    EXPECT_TRUE(st.ok()) << st.error().text();
    std::vector<std::string> ids;
    if (!st.ok() || !bind_params(*st, c.params).ok()) return ids;
    for (;;) {
        auto row = st->step();
        if (!row.ok() || !*row) break;
        ids.push_back(st->row().text(0).value());
    }
    return ids;
}

}  // namespace tamsorel::testing
