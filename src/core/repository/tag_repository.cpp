/*
 * Reads and writes tags, tag groups, smart filters, item-tag pairs and item links through a
 * Connection, one or a few statements per function with every value bound as a parameter. The row
 * readers take columns by position, so each SELECT lists its columns in the order its reader reads
 * them. Tag counts come from the trigger-kept tag_live_counts table for the whole tag list, and
 * from item_tags itself for a given set of items, where a short id list is bound as "?" marks and
 * a long one as a single JSON array read by json_each. Tag and tag-group updates, and tag removal,
 * report whether the id named a row; the other writes report only failure.
 */
#include "repository/tag_repository.h"

#include "repository/sql_lists.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>

namespace tamsorel {

// Columns by position: id, name, group_id (may be null), sort_order, last_used_at; every tag
// SELECT here lists them in that order.
Result<Tag> read_tag_row(const Row& row) {
    Tag t;
    TAM_ASSIGN(t.id, row.text(0));
    TAM_ASSIGN(t.name, row.text(1));
    TAM_ASSIGN(t.group_id, row.opt_text(2));
    TAM_ASSIGN(t.sort_order, row.i64(3));
    TAM_ASSIGN(t.last_used_at, row.i64(4));
    return t;
}

// Reads the five tag columns, then the count from column 5; the count is 0 only until that read
// succeeds, and a failed read returns the error instead.
Result<TagWithCount> read_tag_with_count_row(const Row& row) {
    TAM_ASSIGN(Tag t, read_tag_row(row));
    TagWithCount out{std::move(t.id), std::move(t.name), std::move(t.group_id), t.sort_order, t.last_used_at, 0};
    TAM_ASSIGN(out.item_count, row.i64(5));
    return out;
}

Result<TagGroup> read_tag_group_row(const Row& row) {
    TagGroup g;
    TAM_ASSIGN(g.id, row.text(0));
    TAM_ASSIGN(g.name, row.text(1));
    TAM_ASSIGN(g.color, row.opt_text(2));
    TAM_ASSIGN(g.sort_order, row.i64(3));
    return g;
}

Result<SmartFilter> read_smart_filter_row(const Row& row) {
    SmartFilter f;
    TAM_ASSIGN(f.id, row.text(0));
    TAM_ASSIGN(f.name, row.text(1));
    TAM_ASSIGN(f.query, row.text(2));
    TAM_ASSIGN(f.sort_order, row.i64(3));
    return f;
}

Result<ItemTagPair> read_item_tag_pair_row(const Row& row) {
    ItemTagPair p;
    TAM_ASSIGN(p.item_id, row.text(0));
    TAM_ASSIGN(p.tag_id, row.text(1));
    return p;
}

// Column 0 is the tag id and column 1 the count; serves both the tag_live_counts rows and the
// grouped rows of load_tag_counts.
Result<TagCount> read_tag_count_row(const Row& row) {
    TagCount c;
    TAM_ASSIGN(c.tag_id, row.text(0));
    TAM_ASSIGN(c.count, row.i64(1));
    return c;
}

// The lists' order, walked instead of sorting every tag by its folded name at each call (about
// half of the tag list's time at 2 000 tags).
Result<std::vector<TagWithCount>> list_tags_with_counts(Connection& conn) {
    // The counts are kept by triggers (repository/tag_counts.h); a tag without a row has none.
    // They are read whole and found by id here: a probe of their table for each tag costs more
    // than reading the tags themselves.
    std::unordered_map<std::string, int64_t> counts;
    // One read of the whole counts table, then one hash lookup per tag.
    TAM_ASSIGN(std::vector<TagCount> rows,
               conn.query_all<TagCount>("SELECT tag_id, n FROM tag_live_counts", read_tag_count_row));
    counts.reserve(rows.size());
    // The ids are moved out of `rows`, which is not read again.
    for (TagCount& row : rows) counts.emplace(std::move(row.tag_id), row.count);
    return conn.query_all<TagWithCount>(
        "SELECT id, name, group_id, sort_order, last_used_at FROM tags ORDER BY sort_order, name COLLATE NOCASE",
        [&](const Row& row) -> Result<TagWithCount> {
            TAM_ASSIGN(Tag t, read_tag_row(row));
            const auto it = counts.find(t.id);
            // A tag with no counts row, such as one whose pairs were never counted, is listed with
            // 0 rather than left out.
            const int64_t count = it == counts.end() ? 0 : it->second;
            return TagWithCount{std::move(t.id), std::move(t.name), std::move(t.group_id), t.sort_order, t.last_used_at,
                                count};
        });
}

Result<std::vector<TagGroup>> list_tag_groups(Connection& conn) {
    return conn.query_all<TagGroup>(
        "SELECT id, name, color, sort_order FROM tag_groups ORDER BY sort_order, name COLLATE NOCASE",
        read_tag_group_row);
}

Result<std::vector<SmartFilter>> list_smart_filters(Connection& conn) {
    return conn.query_all<SmartFilter>(
        "SELECT id, name, query, sort_order FROM smart_filters\n"
        "         ORDER BY sort_order, created_at",
        read_smart_filter_row);
}

// Creation time first, the id breaking ties, so tags made in the same instant come out in the same
// order at every call.
Result<std::vector<TagAge>> list_tags_by_age(Connection& conn) {
    return conn.query_all<TagAge>("SELECT id, name, created_at FROM tags ORDER BY created_at, id",
                                  [](const Row& row) -> Result<TagAge> {
                                      TagAge t;
                                      TAM_ASSIGN(t.id, row.text(0));
                                      TAM_ASSIGN(t.name, row.text(1));
                                      TAM_ASSIGN(t.created_at, row.i64(2));
                                      return t;
                                  });
}

// NOCASE compares ASCII letters without case, so "Photo" finds a tag named "photo"; letters
// outside ASCII must match exactly.
Result<std::optional<Tag>> find_tag_by_name(Connection& conn, std::string_view name) {
    return conn.query_optional<Tag>(
        "SELECT id, name, group_id, sort_order, last_used_at FROM tags\n"
        "             WHERE name = ?1 COLLATE NOCASE",
        read_tag_row, name);
}

Result<std::optional<TagGroup>> find_tag_group_by_name(Connection& conn, std::string_view name) {
    return conn.query_optional<TagGroup>(
        "SELECT id, name, color, sort_order FROM tag_groups WHERE name = ?1 COLLATE NOCASE", read_tag_group_row,
        name);
}

Result<std::optional<std::string>> find_smart_filter_id_by_name(Connection& conn, std::string_view name) {
    return conn.query_optional<std::string>("SELECT id FROM smart_filters WHERE name = ?1 COLLATE NOCASE",
                                            [](const Row& r) { return r.text(0); }, name);
}

namespace {

// `sql` must hold one ?1 for the id and give one row whose first column is a count.
Result<int64_t> count_by_id(Connection& conn, std::string_view sql, std::string_view id) {
    return conn.query_one<int64_t>(sql, [](const Row& row) { return row.i64(0); }, id);
}

// Runs an "UPDATE ... SET x = ?2 WHERE id = ?1"; whether the id named a row.
template <class V>
Result<bool> update_by_id(Connection& conn, std::string_view sql, std::string_view id, const V& value) {
    // `changed` is the number of rows the statement changed; an id that names no row gives 0 and
    // so false, while a value equal to the current one still counts the row as changed.
    TAM_ASSIGN(int64_t changed, conn.execute(sql, id, value));
    return changed > 0;
}

}  // namespace

// True when at least one tag row has this id.
Result<bool> tag_exists(Connection& conn, std::string_view id) {
    TAM_ASSIGN(int64_t n, count_by_id(conn, "SELECT COUNT(*) FROM tags WHERE id = ?1", id));
    return n > 0;
}

Result<bool> tag_group_exists(Connection& conn, std::string_view id) {
    TAM_ASSIGN(int64_t n, count_by_id(conn, "SELECT COUNT(*) FROM tag_groups WHERE id = ?1", id));
    return n > 0;
}

// created_at is passed apart from the Tag, which has no such field.
Status insert_tag(Connection& conn, const Tag& tag, int64_t created_at) {
    TAM_TRY(conn.execute(
        "INSERT INTO tags (id, name, group_id, sort_order, created_at, last_used_at)\n"
        "         VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        tag.id, tag.name, tag.group_id, tag.sort_order, created_at, tag.last_used_at));
    return {};
}

// One UPDATE per id, all with the same `now`; an id naming no tag changes nothing and is not
// reported, and the first failure stops the loop with the earlier ids already updated.
Status touch_tags(Connection& conn, const std::vector<std::string>& tag_ids, int64_t now) {
    for (const auto& tag_id : tag_ids) {
        TAM_TRY(conn.execute("UPDATE tags SET last_used_at = ?2 WHERE id = ?1", tag_id, now));
    }
    return {};
}

Result<bool> update_tag_name(Connection& conn, std::string_view id, std::string_view name) {
    return update_by_id(conn, "UPDATE tags SET name = ?2 WHERE id = ?1", id, name);
}

Result<bool> update_tag_group_id(Connection& conn, std::string_view id, const std::optional<std::string>& group_id) {
    return update_by_id(conn, "UPDATE tags SET group_id = ?2 WHERE id = ?1", id, group_id);
}

Result<bool> remove_tag(Connection& conn, std::string_view id) {
    TAM_ASSIGN(int64_t deleted, conn.execute("DELETE FROM tags WHERE id = ?1", id));
    return deleted > 0;
}

// Gives every item carrying `from` the tag `into` as well; OR IGNORE skips a pair that would break
// a constraint instead of failing the whole copy, and each inserted pair fires the counts trigger.
Status copy_item_tags(Connection& conn, std::string_view from, std::string_view into) {
    TAM_TRY(conn.execute(
        "INSERT OR IGNORE INTO item_tags (item_id, tag_id)\n"
        "             SELECT item_id, ?2 FROM item_tags WHERE tag_id = ?1",
        from, into));
    return {};
}

// One DELETE for each item and tag combination: 3 items and 4 tags run 12 statements, and an empty
// list on either side runs none. A failure stops the loop, leaving the earlier deletions done.
Status remove_item_tags(Connection& conn, const std::vector<std::string>& item_ids,
                        const std::vector<std::string>& tag_ids) {
    for (const auto& item_id : item_ids) {
        for (const auto& tag_id : tag_ids) {
            TAM_TRY(conn.execute("DELETE FROM item_tags WHERE item_id = ?1 AND tag_id = ?2", item_id, tag_id));
        }
    }
    return {};
}

Status insert_tag_group(Connection& conn, const TagGroup& group) {
    TAM_TRY(conn.execute("INSERT INTO tag_groups (id, name, color, sort_order) VALUES (?1, ?2, ?3, ?4)", group.id,
                         group.name, group.color, group.sort_order));
    return {};
}

Result<bool> update_tag_group_name(Connection& conn, std::string_view id, std::string_view name) {
    return update_by_id(conn, "UPDATE tag_groups SET name = ?2 WHERE id = ?1", id, name);
}

Result<bool> update_tag_group_color(Connection& conn, std::string_view id, const std::optional<std::string>& color) {
    return update_by_id(conn, "UPDATE tag_groups SET color = ?2 WHERE id = ?1", id, color);
}

// A missing id deletes nothing and is not an error, unlike remove_tag, which reports it.
Status remove_tag_group(Connection& conn, std::string_view id) {
    TAM_TRY(conn.execute("DELETE FROM tag_groups WHERE id = ?1", id));
    return {};
}

Status insert_smart_filter(Connection& conn, std::string_view id, std::string_view name, std::string_view query,
                           int64_t created_at) {
    TAM_TRY(conn.execute("INSERT INTO smart_filters (id, name, query, created_at) VALUES (?1, ?2, ?3, ?4)", id,
                         name, query, created_at));
    return {};
}

Status update_smart_filter_name(Connection& conn, std::string_view id, std::string_view name) {
    TAM_TRY(conn.execute("UPDATE smart_filters SET name = ?2 WHERE id = ?1", id, name));
    return {};
}

Status remove_smart_filter(Connection& conn, std::string_view id) {
    TAM_TRY(conn.execute("DELETE FROM smart_filters WHERE id = ?1", id));
    return {};
}

// OR IGNORE leaves a link that breaks a constraint unadded without an error.
Status add_item_link(Connection& conn, std::string_view from_id, std::string_view to_id, int64_t created_at) {
    TAM_TRY(conn.execute("INSERT OR IGNORE INTO item_links (from_id, to_id, created_at) VALUES (?1, ?2, ?3)",
                         from_id, to_id, created_at));
    return {};
}

Status remove_item_link(Connection& conn, std::string_view from_id, std::string_view to_id) {
    TAM_TRY(conn.execute("DELETE FROM item_links WHERE from_id = ?1 AND to_id = ?2", from_id, to_id));
    return {};
}

namespace {

// Binds the ids to marks 1..n in list order, so `sql` must hold exactly ids.size() marks.
Result<Statement> prepare_in_list(Connection& conn, const std::string& sql, const std::vector<std::string>& ids) {
    TAM_ASSIGN(Statement st, conn.prepare(sql));
    int index = 0;
    for (const auto& id : ids) TAM_TRY(st.bind(++index, id));
    return st;
}

}  // namespace

Result<std::vector<ItemTagPair>> load_item_tag_pairs(Connection& conn, const std::vector<std::string>& item_ids) {
    // With no ids no statement is prepared and the result is empty.
    if (item_ids.empty()) return std::vector<ItemTagPair>();
    const std::string sql =
        "SELECT item_id, tag_id FROM item_tags WHERE item_id IN (" + placeholders(item_ids.size()) + ")";
    TAM_ASSIGN(Statement st, prepare_in_list(conn, sql, item_ids));
    return collect_rows<ItemTagPair>(st, read_item_tag_pair_row);
}

Result<std::vector<TagCount>> load_tag_counts(Connection& conn, const std::vector<std::string>& item_ids) {
    // Up to kMaxInlineListLength ids are bound one per mark and grouped by SQLite; a repeated id
    // is harmless here, since IN only tests membership.
    if (item_ids.size() <= kMaxInlineListLength) {
        const std::string sql = "SELECT tag_id, COUNT(*) FROM item_tags WHERE item_id IN (" +
                                placeholders(item_ids.size()) + ") GROUP BY tag_id";
        TAM_ASSIGN(Statement st, prepare_in_list(conn, sql, item_ids));
        return collect_rows<TagCount>(st, read_tag_count_row);
    }
    // The list drives the join (no temporary index of its values is built), so a repeated id is
    // taken out first; the rows are counted here, without the sort that a GROUP BY runs over
    // every one of them.
    std::vector<std::string> unique = item_ids;
    // Sorting then erasing adjacent repeats drops duplicates: ["b", "a", "b"] becomes ["a", "b"].
    // Each element of the JSON array drives its own join, so a repeat would count its item's pairs
    // twice.
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    TAM_ASSIGN(Statement st,
               conn.cached("SELECT it.tag_id FROM json_each(?1) j CROSS JOIN item_tags it ON it.item_id = j.value"));
    TAM_TRY(st.bind(1, json_list(unique)));
    // Looked up by the row's own text, so only a tag met for the first time is copied.
    struct TextHash {
        using is_transparent = void;
        // Hashing a string_view lets the map's find take the row's text without building a
        // std::string; std::equal_to<> compares the two kinds the same way.
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, int64_t, TextHash, std::equal_to<>> counts;
    for (;;) {
        TAM_ASSIGN(bool has_row, st.step());
        if (!has_row) break;
        // The view refers to the current row and is read before the next step; it is copied into
        // an owned key only when the tag is new.
        TAM_ASSIGN(std::string_view tag_id, st.row().text_view(0));
        auto it = counts.find(tag_id);
        if (it == counts.end()) it = counts.emplace(std::string(tag_id), 0).first;
        ++it->second;
    }
    std::vector<TagCount> out;
    out.reserve(counts.size());
    // The counts come out in the hash map's order, not sorted by tag id, and that order can differ
    // from the grouped path's.
    for (auto& [tag_id, n] : counts) out.push_back(TagCount{tag_id, n});
    return out;
}

}  // namespace tamsorel
