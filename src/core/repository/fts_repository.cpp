#include "repository/fts_repository.h"

#include "util/unicode.h"

#include <optional>

namespace tamsorel {
namespace {

// `text` in NFC: itself when it is already (no copy of a long body), else its normal form kept
// in `store`.
std::string_view nfc_view(std::string_view text, std::string& store) {
    if (is_nfc(text)) return text;
    store = to_nfc(text);
    return store;
}

// Replaces the full-text row under `rowid`.
Status rewrite_fts_row(Connection& conn, int64_t rowid, std::string_view display_name, std::string_view file_name,
                       std::string_view memo, std::string_view body) {
    TAM_TRY(conn.execute("DELETE FROM items_fts WHERE rowid = ?1", rowid));
    return insert_fts_text(conn, rowid, display_name, file_name, memo, body);
}

Result<std::optional<int64_t>> mapped_rowid(Connection& conn, std::string_view item_id) {
    return conn.query_optional<int64_t>("SELECT rowid FROM items_fts_map WHERE item_id = ?1",
                                        [](const Row& r) { return r.i64(0); }, item_id);
}

}  // namespace

Status insert_fts_text(Connection& conn, int64_t rowid, std::string_view display_name, std::string_view file_name,
                       std::string_view memo, std::string_view body) {
    std::string store[4];
    TAM_TRY(conn.execute("INSERT INTO items_fts (rowid, display_name, file_name, memo, body)\n"
                         "         VALUES (?1, ?2, ?3, ?4, ?5)",
                         rowid, nfc_view(display_name, store[0]), nfc_view(file_name, store[1]),
                         nfc_view(memo, store[2]), nfc_view(body, store[3])));
    return {};
}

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

Result<bool> fts_map_gap_after(Connection& conn, int64_t after, int64_t limit, int64_t& last_rowid,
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
    return insert_fts_text(conn, conn.last_insert_rowid(), row.display_name, row.file_name, row.memo, row.body);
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

}  // namespace tamsorel
