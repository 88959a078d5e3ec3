#include "repository/fts_repository.h"

#include <optional>

namespace tamsorel {

namespace {

constexpr std::string_view kInsertFtsSql =
    "INSERT INTO items_fts (rowid, display_name, file_name, memo, body)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr std::string_view kRebuildInsertFtsSql =
    "INSERT INTO items_fts (rowid, display_name, file_name, memo, body)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5)";

// Replaces the full-text row under `rowid`.
Status rewrite_fts_row(Connection& conn, int64_t rowid, std::string_view display_name, std::string_view file_name,
                       std::string_view memo, std::string_view body) {
    TAM_TRY(conn.execute("DELETE FROM items_fts WHERE rowid = ?1", rowid));
    TAM_TRY(conn.execute(kInsertFtsSql, rowid, display_name, file_name, memo, body));
    return {};
}

Result<std::optional<int64_t>> mapped_rowid(Connection& conn, std::string_view item_id) {
    return conn.query_optional<int64_t>("SELECT rowid FROM items_fts_map WHERE item_id = ?1",
                                        [](const Row& r) { return r.i64(0); }, item_id);
}

}  // namespace

Status update_fts_row(Connection& conn, std::string_view item_id, std::string_view display_name,
                      std::string_view file_name, std::string_view memo, std::string_view body) {
    TAM_ASSIGN(std::optional<int64_t> rowid, mapped_rowid(conn, item_id));
    if (!rowid) return AppError::db(std::string(kNoRowsText));
    return rewrite_fts_row(conn, *rowid, display_name, file_name, memo, body);
}

Result<bool> has_fts_entry(Connection& conn, std::string_view item_id) {
    TAM_ASSIGN(Statement stmt, conn.prepare("SELECT 1 FROM items_fts_map WHERE item_id = ?1"));
    TAM_TRY(stmt.bind(1, item_id));
    return stmt.step();
}

Result<bool> fts_map_incomplete(Connection& conn) {
    return conn.query_one<bool>(
        "SELECT EXISTS (SELECT 1 FROM items WHERE NOT EXISTS "
        "(SELECT 1 FROM items_fts_map WHERE items_fts_map.item_id = items.id))",
        [](const Row& r) { return r.boolean(0); });
}

Result<bool> fts_map_incomplete_after(Connection& conn, int64_t after, int64_t limit, int64_t& last_rowid,
                                      int64_t& looked_at) {
    TAM_ASSIGN(Statement stmt, conn.prepare("SELECT items.rowid, EXISTS (SELECT 1 FROM items_fts_map"
                                            " WHERE items_fts_map.item_id = items.id) FROM items"
                                            " WHERE items.rowid > ?1 ORDER BY items.rowid LIMIT ?2"));
    TAM_TRY(stmt.bind_all(after, limit));
    bool incomplete = false;
    looked_at = 0;
    for (;;) {
        TAM_ASSIGN(bool has_row, stmt.step());
        if (!has_row) break;
        TAM_ASSIGN(last_rowid, stmt.row().i64(0));
        TAM_ASSIGN(bool mapped, stmt.row().boolean(1));
        incomplete = incomplete || !mapped;
        ++looked_at;
    }
    return incomplete;
}

Status merge_fts_segments(Connection& conn, int pages) {
    TAM_TRY(conn.execute("INSERT INTO items_fts (items_fts, rank) VALUES ('merge', ?1)", pages));
    return {};
}

Status begin_rebuild_fts_index(Connection& conn) {
    TAM_TRY(conn.execute("DELETE FROM items_fts"));
    TAM_TRY(conn.execute("DELETE FROM items_fts_map"));
    return {};
}

Status insert_fts_entry(Connection& conn, const FtsRow& row) {
    TAM_TRY(conn.execute("INSERT INTO items_fts_map (item_id) VALUES (?1)", row.id));
    const int64_t rowid = conn.last_insert_rowid();
    TAM_TRY(conn.execute(kRebuildInsertFtsSql, rowid, row.display_name, row.file_name, row.memo, row.body));
    return {};
}

Status replace_fts_entry(Connection& conn, const FtsRow& row) {
    TAM_ASSIGN(std::optional<int64_t> rowid, mapped_rowid(conn, row.id));
    if (!rowid) return insert_fts_entry(conn, row);
    return rewrite_fts_row(conn, *rowid, row.display_name, row.file_name, row.memo, row.body);
}

Result<int64_t> remove_unmapped_fts_rows(Connection& conn, int64_t after, int64_t limit, int64_t& last_rowid) {
    TAM_ASSIGN(std::vector<int64_t> rowids,
               conn.query_all<int64_t>("SELECT rowid FROM items_fts WHERE rowid > ?1 ORDER BY rowid LIMIT ?2",
                                       [](const Row& r) { return r.i64(0); }, after, limit));
    for (int64_t rowid : rowids) {
        TAM_ASSIGN(bool mapped, conn.query_one<bool>("SELECT EXISTS (SELECT 1 FROM items_fts_map WHERE rowid = ?1)",
                                                     [](const Row& r) { return r.boolean(0); }, rowid));
        if (!mapped) TAM_TRY(conn.execute("DELETE FROM items_fts WHERE rowid = ?1", rowid));
    }
    if (!rowids.empty()) last_rowid = rowids.back();
    return static_cast<int64_t>(rowids.size());
}

Status rebuild_fts_index(Connection& conn, const std::vector<FtsRow>& rows) {
    TAM_TRY(begin_rebuild_fts_index(conn));
    for (const auto& row : rows) TAM_TRY(insert_fts_entry(conn, row));
    return {};
}

}  // namespace tamsorel
