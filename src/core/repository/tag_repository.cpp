#include "repository/tag_repository.h"

namespace tamsorel {

std::string placeholders(std::size_t n) {
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out.push_back(',');
        out.push_back('?');
    }
    return out;
}

std::string tag_count_sql(std::size_t n) {
    return "SELECT tag_id, COUNT(*) FROM item_tags WHERE item_id IN (" + placeholders(n) + ") GROUP BY tag_id";
}

Result<Tag> read_tag_row(const Row& row) {
    Tag t;
    TAM_ASSIGN(t.id, row.text(0));
    TAM_ASSIGN(t.name, row.text(1));
    TAM_ASSIGN(t.group_id, row.opt_text(2));
    TAM_ASSIGN(t.sort_order, row.i64(3));
    TAM_ASSIGN(t.last_used_at, row.i64(4));
    return t;
}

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

Result<TagCount> read_tag_count_row(const Row& row) {
    TagCount c;
    TAM_ASSIGN(c.tag_id, row.text(0));
    TAM_ASSIGN(c.count, row.i64(1));
    return c;
}

Result<std::optional<TagGroup>> next_tag_group_row(Statement& stmt) {
    TAM_ASSIGN(bool has_row, stmt.step());
    if (!has_row) return std::optional<TagGroup>();
    TAM_ASSIGN(TagGroup g, read_tag_group_row(stmt.row()));
    return std::optional<TagGroup>(std::move(g));
}

Result<std::vector<TagWithCount>> list_tags_with_counts(Connection& conn) {
    TAM_ASSIGN(Statement st, conn.prepare(TAG_LIST_SQL));
    return collect_rows<TagWithCount>(st, read_tag_with_count_row);
}

Result<std::vector<TagGroup>> list_tag_groups(Connection& conn) {
    TAM_ASSIGN(Statement st, conn.prepare(TAG_GROUP_LIST_SQL));
    std::vector<TagGroup> out;
    for (;;) {
        TAM_ASSIGN(std::optional<TagGroup> g, next_tag_group_row(st));
        if (!g) break;
        out.push_back(std::move(*g));
    }
    return out;
}

Result<std::vector<SmartFilter>> list_smart_filters(Connection& conn) {
    TAM_ASSIGN(Statement st, conn.prepare(SMART_FILTER_LIST_SQL));
    return collect_rows<SmartFilter>(st, read_smart_filter_row);
}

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

Status insert_smart_filter(Connection& conn, std::string_view id, std::string_view name, std::string_view query,
                           int64_t created_at) {
    TAM_TRY(conn.execute("INSERT INTO smart_filters (id, name, query, created_at) VALUES (?1, ?2, ?3, ?4)", id,
                         name, query, created_at));
    return {};
}

Status add_item_link(Connection& conn, std::string_view from_id, std::string_view to_id, int64_t created_at) {
    TAM_TRY(conn.execute("INSERT OR IGNORE INTO item_links (from_id, to_id, created_at) VALUES (?1, ?2, ?3)",
                         from_id, to_id, created_at));
    return {};
}

namespace {

Result<Statement> prepare_in_list(Connection& conn, const std::string& sql, const std::vector<std::string>& ids) {
    TAM_ASSIGN(Statement st, conn.prepare(sql));
    int index = 0;
    for (const auto& id : ids) TAM_TRY(st.bind(++index, id));
    return st;
}

}  // namespace

Result<std::vector<ItemTagPair>> load_item_tag_pairs(Connection& conn, const std::vector<std::string>& item_ids) {
    if (item_ids.empty()) return std::vector<ItemTagPair>();
    const std::string sql =
        "SELECT item_id, tag_id FROM item_tags WHERE item_id IN (" + placeholders(item_ids.size()) + ")";
    TAM_ASSIGN(Statement st, prepare_in_list(conn, sql, item_ids));
    return collect_rows<ItemTagPair>(st, read_item_tag_pair_row);
}

Result<std::vector<TagCount>> load_tag_counts(Connection& conn, const std::vector<std::string>& item_ids) {
    TAM_ASSIGN(Statement st, prepare_in_list(conn, tag_count_sql(item_ids.size()), item_ids));
    return collect_rows<TagCount>(st, read_tag_count_row);
}

}  // namespace tamsorel
