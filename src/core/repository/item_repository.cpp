#include "repository/item_repository.h"

#include "repository/fts_repository.h"

namespace tamsorel {

const std::string GET_ITEM_SQL = "SELECT " + std::string(ITEM_COLUMNS) + " FROM items WHERE id = ?1";
const std::string ALL_ITEMS_SQL = "SELECT " + std::string(ITEM_COLUMNS) + " FROM items";

namespace {

constexpr std::string_view kInsertItemSql =
    "INSERT INTO items (id, display_name, file_name, ext, kind, size, content_hash,\n"
    "                            memo, excerpt, width, height, latitude, longitude,\n"
    "                            imported_at, modified_at, created_at)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)";
constexpr std::string_view kInsertMapSql = "INSERT INTO items_fts_map (item_id) VALUES (?1)";
constexpr std::string_view kInsertFtsSql =
    "INSERT INTO items_fts (rowid, display_name, file_name, memo, body)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5)";

}  // namespace

Result<Item> read_item_row(const Row& row) {
    Item it;
    TAM_ASSIGN(it.id, row.text(0));
    TAM_ASSIGN(it.display_name, row.text(1));
    TAM_ASSIGN(it.file_name, row.text(2));
    TAM_ASSIGN(it.ext, row.text(3));
    TAM_ASSIGN(std::string kind, row.text(4));
    it.kind = item_kind_from_word(kind);
    TAM_ASSIGN(it.size, row.i64(5));
    TAM_ASSIGN(it.excerpt, row.opt_text(6));
    TAM_ASSIGN(it.width, row.opt_i64(7));
    TAM_ASSIGN(it.height, row.opt_i64(8));
    TAM_ASSIGN(it.latitude, row.opt_f64(9));
    TAM_ASSIGN(it.longitude, row.opt_f64(10));
    TAM_ASSIGN(it.trashed_at, row.opt_i64(11));
    TAM_ASSIGN(it.imported_at, row.i64(12));
    TAM_ASSIGN(it.modified_at, row.i64(13));
    TAM_ASSIGN(it.created_at, row.i64(14));
    return it;
}

Result<std::optional<Item>> get_item(Connection& conn, std::string_view id) {
    return conn.query_optional<Item>(GET_ITEM_SQL, read_item_row, id);
}

Result<std::vector<Item>> collect_items(Statement& stmt) { return collect_rows<Item>(stmt, read_item_row); }

Status insert_item(Connection& conn, const Item& item, std::string_view content_hash, std::string_view body) {
    {
        TAM_ASSIGN(Statement st, conn.prepare(kInsertItemSql));
        TAM_TRY(st.bind_all(item.id, item.display_name, item.file_name, item.ext, item_kind_word(item.kind),
                            item.size, content_hash, std::string_view(), item.excerpt, item.width, item.height,
                            item.latitude, item.longitude, item.imported_at, item.modified_at, item.created_at));
        TAM_TRY(st.run());
    }
    TAM_TRY(conn.execute(kInsertMapSql, item.id));
    const int64_t rowid = conn.last_insert_rowid();
    TAM_TRY(conn.execute(kInsertFtsSql, rowid, item.display_name, item.file_name, std::string_view(), body));
    return {};
}

Status add_item_tag(Connection& conn, std::string_view item_id, const std::vector<std::string>& tag_ids) {
    for (const auto& tag_id : tag_ids) {
        TAM_TRY(conn.execute("INSERT OR IGNORE INTO item_tags (item_id, tag_id) VALUES (?1, ?2)", item_id, tag_id));
    }
    return {};
}

Status insert_item_with_tags(Database& db, const Item& item, std::string_view content_hash, std::string_view body,
                             const std::vector<std::string>& tag_ids) {
    return with_transaction(db, [&](Connection& conn) -> Status {
        TAM_TRY(insert_item(conn, item, content_hash, body));
        TAM_TRY(add_item_tag(conn, item.id, tag_ids));
        return {};
    });
}

Status update_item_content(Connection& conn, std::string_view id, int64_t size, std::string_view content_hash,
                           std::string_view excerpt, int64_t modified_at) {
    TAM_TRY(conn.execute("UPDATE items SET size = ?2, content_hash = ?3, excerpt = ?4, modified_at = ?5\n"
                         "         WHERE id = ?1",
                         id, size, content_hash, excerpt, modified_at));
    return {};
}

Result<std::vector<std::pair<std::string, std::string>>> set_items_trashed(Connection& conn,
                                                                           const std::vector<std::string>& ids,
                                                                           std::optional<int64_t> trashed_at) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& id : ids) {
        TAM_ASSIGN(int64_t changed, conn.execute("UPDATE items SET trashed_at = ?2 WHERE id = ?1", id, trashed_at));
        if (changed == 0) continue;
        TAM_ASSIGN(std::string file_name,
                   conn.query_one<std::string>("SELECT file_name FROM items WHERE id = ?1",
                                               [](const Row& r) { return r.text(0); }, id));
        out.emplace_back(id, std::move(file_name));
    }
    return out;
}

Status set_item_location(Connection& conn, std::string_view id, std::optional<double> latitude,
                         std::optional<double> longitude) {
    TAM_TRY(conn.execute("UPDATE items SET latitude = ?2, longitude = ?3 WHERE id = ?1", id, latitude, longitude));
    return {};
}

Result<std::optional<std::string>> find_live_item_by_hash(Connection& conn, std::string_view content_hash) {
    return conn.query_optional<std::string>(
        "SELECT id FROM items WHERE content_hash = ?1 AND trashed_at IS NULL LIMIT 1",
        [](const Row& r) { return r.text(0); }, content_hash);
}

Result<std::vector<ItemFileRow>> scan_item_files(Statement& stmt) {
    std::vector<ItemFileRow> out;
    for (;;) {
        TAM_ASSIGN(bool has_row, stmt.step());
        if (!has_row) break;
        const Row row = stmt.row();
        ItemFileRow r;
        TAM_ASSIGN(r.id, row.text(0));
        TAM_ASSIGN(r.file_name, row.text(1));
        TAM_ASSIGN(std::string kind, row.text(2));
        r.kind = item_kind_from_word(kind);
        TAM_ASSIGN(r.trashed, row.boolean(3));
        out.push_back(std::move(r));
    }
    return out;
}

Result<std::vector<FtsSourceRow>> read_fts_source_row(Statement& stmt) {
    std::vector<FtsSourceRow> out;
    for (;;) {
        TAM_ASSIGN(bool has_row, stmt.step());
        if (!has_row) break;
        const Row row = stmt.row();
        FtsSourceRow r;
        TAM_ASSIGN(r.id, row.text(0));
        TAM_ASSIGN(r.display_name, row.text(1));
        TAM_ASSIGN(r.file_name, row.text(2));
        TAM_ASSIGN(r.memo, row.text(3));
        TAM_ASSIGN(r.ext, row.text(4));
        TAM_ASSIGN(r.trashed, row.boolean(5));
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace tamsorel
