#include "repository/fts_repository.h"

#include "util/unicode.h"

namespace tamsorel {
namespace {

// `text` in NFC: itself when it is already (no copy of a long body), else its normal form kept
// in `store`.
std::string_view nfc_view(std::string_view text, std::string& store) {
    if (is_nfc(text)) return text;
    store = to_nfc(text);
    return store;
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
    TAM_ASSIGN(int64_t rowid, conn.query_one<int64_t>("SELECT rowid FROM items_fts_map WHERE item_id = ?1",
                                                      [](const Row& r) { return r.i64(0); }, item_id));
    TAM_TRY(conn.execute("DELETE FROM items_fts WHERE rowid = ?1", rowid));
    return insert_fts_text(conn, rowid, display_name, file_name, memo, body);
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

Status begin_rebuild_fts_index(Connection& conn) {
    TAM_TRY(conn.execute("DELETE FROM items_fts"));
    TAM_TRY(conn.execute("DELETE FROM items_fts_map"));
    return {};
}

Status insert_fts_entry(Connection& conn, const FtsRow& row) {
    TAM_TRY(conn.execute("INSERT INTO items_fts_map (item_id) VALUES (?1)", row.id));
    return insert_fts_text(conn, conn.last_insert_rowid(), row.display_name, row.file_name, row.memo, row.body);
}

}  // namespace tamsorel
