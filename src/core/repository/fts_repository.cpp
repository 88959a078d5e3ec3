/*
 * Keeps the FTS5 table items_fts, its map items_fts_map and items_fts_digests in step. Every
 * full-text write goes through insert_fts_row_text, which stores the texts in NFC, and
 * write_fts_digest, which stores a BLAKE3 digest of the same NFC texts under the same rowid. The
 * batch writers put every map row and digest before any full-text row. The check and cleanup
 * readers walk items, or the index's docsize table, in rowid order and report the last rowid read,
 * so a caller can resume after it. Automerge and merge work are driven by FTS5 command inserts on
 * items_fts.
 */
#include "repository/fts_repository.h"

#include "util/unicode.h"

#include <blake3.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace tamsorel {
namespace {

// `text` in NFC: itself when it is already (no copy of a long body), else its normal form kept
// in `store`.
std::string_view nfc_view(std::string_view text, std::string& store) {
    // An already normalized text passes through as a view with no allocation; otherwise the view
    // points into `store`, which must outlive it.
    if (is_nfc(text)) return text;
    store = to_nfc(text);
    return store;
}

// The digests beside the full-text rows, keyed by the rowid they share with the map; a map row
// that goes (its item deleted) takes its digest along.
constexpr std::string_view kFtsDigestsSchema =
    "CREATE TABLE IF NOT EXISTS items_fts_digests (\n"
    "    rowid  INTEGER PRIMARY KEY REFERENCES items_fts_map(rowid) ON DELETE CASCADE,\n"
    "    digest INTEGER NOT NULL\n"
    ")";

void hash_part(blake3_hasher& h, std::string_view text) {
    // Each text's length goes first, so ("ab", "c") and ("a", "bc") differ.
    const uint64_t n = text.size();
    unsigned char len[8];
    // The length goes in as 8 bytes, least significant first, whatever the host byte order, so one
    // text always feeds the same bytes; e.g. a 3-byte text adds 03 00 00 00 00 00 00 00 before its
    // bytes.
    for (int i = 0; i < 8; ++i) len[i] = static_cast<unsigned char>(n >> (8 * i));
    blake3_hasher_update(&h, len, sizeof len);
    blake3_hasher_update(&h, text.data(), text.size());
}

// The full-text row alone under `rowid`, its texts in NFC.
Status insert_fts_row_text(Connection& conn, int64_t rowid, std::string_view display_name, std::string_view file_name,
                           std::string_view memo, std::string_view body) {
    // Each text gets its own store, because all four views must stay valid until execute has bound
    // them.
    std::string store[4];
    TAM_TRY(conn.execute("INSERT INTO items_fts (rowid, display_name, file_name, memo, body)\n"
                         "         VALUES (?1, ?2, ?3, ?4, ?5)",
                         rowid, nfc_view(display_name, store[0]), nfc_view(file_name, store[1]),
                         nfc_view(memo, store[2]), nfc_view(body, store[3])));
    return {};
}

// The digest beside the full-text row under `rowid`.
Status write_fts_digest(Connection& conn, int64_t rowid, std::string_view display_name, std::string_view file_name,
                        std::string_view memo, std::string_view body) {
    // OR REPLACE lets a rewrite of an existing row overwrite its old digest instead of failing on
    // the primary key. fts_digest normalizes the raw texts itself, so the digest matches the NFC
    // texts that insert_fts_row_text writes.
    TAM_TRY(conn.execute("INSERT OR REPLACE INTO items_fts_digests (rowid, digest) VALUES (?1, ?2)", rowid,
                         fts_digest(display_name, file_name, memo, body)));
    return {};
}

// Replaces the full-text row under `rowid`.
Status rewrite_fts_row(Connection& conn, int64_t rowid, std::string_view display_name, std::string_view file_name,
                       std::string_view memo, std::string_view body) {
    TAM_TRY(conn.execute("DELETE FROM items_fts WHERE rowid = ?1", rowid));
    return insert_fts_text(conn, rowid, display_name, file_name, memo, body);
}

// A new map row for `item_id`; its rowid is the full-text row's.
Result<int64_t> add_map_row(Connection& conn, std::string_view item_id) {
    // The rowid is read from last_insert_rowid at once, so no other insert on this connection may
    // come between the two steps.
    TAM_TRY(conn.execute("INSERT INTO items_fts_map (item_id) VALUES (?1)", item_id));
    return conn.last_insert_rowid();
}

Result<std::optional<int64_t>> mapped_rowid(Connection& conn, std::string_view item_id) {
    return conn.query_optional<int64_t>("SELECT rowid FROM items_fts_map WHERE item_id = ?1",
                                        [](const Row& r) { return r.i64(0); }, item_id);
}

}  // namespace

// IF NOT EXISTS makes each call after the first change nothing.
Status install_fts_digests(Connection& conn) {
    TAM_TRY(conn.execute(kFtsDigestsSchema));
    return {};
}

// Hashes the four texts in a fixed order, each in NFC and prefixed by its length. It then reads
// the first 8 output bytes as a little-endian unsigned number and keeps its bits as int64_t, the
// integer type SQLite stores, so a value of 2^63 or more comes out negative.
int64_t fts_digest(std::string_view display_name, std::string_view file_name, std::string_view memo,
                   std::string_view body) {
    std::string store[4];
    blake3_hasher h;
    blake3_hasher_init(&h);
    for (std::size_t i = 0; std::string_view text : {display_name, file_name, memo, body}) {
        hash_part(h, nfc_view(text, store[i++]));
    }
    unsigned char out[8];
    blake3_hasher_finalize(&h, out, sizeof out);
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(out[i]) << (8 * i);
    int64_t digest = 0;
    // memcpy keeps the bit pattern exactly; e.g. eight ff bytes give v = 2^64-1 and a digest of
    // -1.
    std::memcpy(&digest, &v, sizeof digest);
    return digest;
}

// The LEFT JOINs still return an item that has no map row, with a null rowid and digest. The
// EXISTS over items_fts_docsize shows whether the full-text row is there, since the index's texts
// cannot be read back. Columns 0-6 feed read_fts_source_row and column 10 is the item rowid to
// resume after. On an empty page `last_rowid` keeps its value.
Result<std::vector<FtsCheckRow>> fts_check_batch(Connection& conn, int64_t after, int64_t limit, int64_t& last_rowid) {
    TAM_ASSIGN(Statement stmt,
               conn.cached("SELECT items.id, items.display_name, items.file_name, items.memo, items.ext, items.kind,"
                           " items.trashed_at IS NOT NULL, m.rowid, g.digest,"
                           " EXISTS (SELECT 1 FROM items_fts_docsize s WHERE s.id = m.rowid), items.rowid"
                           " FROM items LEFT JOIN items_fts_map m ON m.item_id = items.id"
                           " LEFT JOIN items_fts_digests g ON g.rowid = m.rowid"
                           " WHERE items.rowid > ?1 ORDER BY items.rowid LIMIT ?2"));
    TAM_TRY(stmt.bind_all(after, limit));
    std::vector<FtsCheckRow> out;
    for (;;) {
        TAM_ASSIGN(bool has_row, stmt.step());
        if (!has_row) break;
        const Row row = stmt.row();
        FtsCheckRow r;
        TAM_ASSIGN(r.source, read_fts_source_row(row));
        TAM_ASSIGN(r.rowid, row.opt_i64(7));
        TAM_ASSIGN(r.digest, row.opt_i64(8));
        TAM_ASSIGN(r.has_row, row.boolean(9));
        TAM_ASSIGN(last_rowid, row.i64(10));
        out.push_back(std::move(r));
    }
    return out;
}

Status insert_fts_text(Connection& conn, int64_t rowid, std::string_view display_name, std::string_view file_name,
                       std::string_view memo, std::string_view body) {
    TAM_TRY(insert_fts_row_text(conn, rowid, display_name, file_name, memo, body));
    return write_fts_digest(conn, rowid, display_name, file_name, memo, body);
}

// A failure returns at once and leaves in place the writes already made.
Status insert_fts_texts(Connection& conn, const std::vector<NewFtsText>& rows) {
    for (const NewFtsText& r : rows) TAM_TRY(write_fts_digest(conn, r.rowid, r.display_name, r.file_name, r.memo, r.body));
    for (const NewFtsText& r : rows) {
        TAM_TRY(insert_fts_row_text(conn, r.rowid, r.display_name, r.file_name, r.memo, r.body));
    }
    return {};
}

Status replace_fts_entries(Connection& conn, const std::vector<const FtsRow*>& rows) {
    struct Placed {
        int64_t rowid;
        bool mapped;  // the map row was there: so may be its full-text row
        const FtsRow* row;
    };
    std::vector<Placed> placed;
    placed.reserve(rows.size());
    for (const FtsRow* row : rows) {
        // A map row created here has no full-text row yet, which is what `mapped` records for the
        // delete step below.
        TAM_ASSIGN(std::optional<int64_t> rowid, mapped_rowid(conn, row->id));
        const bool mapped = rowid.has_value();
        if (!mapped) {
            TAM_ASSIGN(rowid, add_map_row(conn, row->id));
        }
        placed.push_back({*rowid, mapped, row});
    }
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.rowid < b.rowid; });
    for (const Placed& p : placed) {
        TAM_TRY(write_fts_digest(conn, p.rowid, p.row->display_name, p.row->file_name, p.row->memo, p.row->body));
    }
    for (const Placed& p : placed) {
        // Only a map row that already existed can have a full-text row to take out.
        if (p.mapped) TAM_TRY(conn.execute("DELETE FROM items_fts WHERE rowid = ?1", p.rowid));
    }
    for (const Placed& p : placed) {
        TAM_TRY(insert_fts_row_text(conn, p.rowid, p.row->display_name, p.row->file_name, p.row->memo, p.row->body));
    }
    return {};
}

Status update_fts_row(Connection& conn, std::string_view item_id, std::string_view display_name,
                      std::string_view file_name, std::string_view memo, std::string_view body) {
    TAM_ASSIGN(std::optional<int64_t> rowid, mapped_rowid(conn, item_id));
    // Fails before any write, with the same text a query that found no row gives.
    if (!rowid) return AppError::db(std::string(kNoRowsText));
    return rewrite_fts_row(conn, *rowid, display_name, file_name, memo, body);
}

Result<bool> has_fts_entry(Connection& conn, std::string_view item_id) {
    TAM_ASSIGN(Statement stmt, conn.cached("SELECT 1 FROM items_fts_map WHERE item_id = ?1"));
    TAM_TRY(stmt.bind(1, item_id));
    // The first step alone answers: true when the map row exists.
    return stmt.step();
}

// Reads the whole page rather than stopping at the first gap, so `last_rowid` and `looked_at`
// cover every item read. A `looked_at` below `limit` shows that the items ran out.
Result<bool> fts_map_gap_after(Connection& conn, int64_t after, int64_t limit, int64_t& last_rowid,
                                      int64_t& looked_at) {
    TAM_ASSIGN(Statement stmt, conn.cached("SELECT items.rowid, EXISTS (SELECT 1 FROM items_fts_map"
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

Result<bool> merge_fts_segments(Connection& conn, int pages) {
    const int64_t before = conn.total_changes();
    TAM_TRY(conn.execute("INSERT INTO items_fts (items_fts, rank) VALUES ('merge', ?1)", pages));
    // The command's own insert counts as one change, so a rise of at least 2 shows that the merge
    // changed other rows as well.
    return conn.total_changes() - before >= 2;
}

namespace {
// FTS5's own default: a level is merged once it has this many segments.
constexpr int64_t kAutomergeSegments = 4;

Status set_fts_automerge(Connection& conn, int64_t segments) {
    TAM_TRY(conn.execute("INSERT INTO items_fts (items_fts, rank) VALUES ('automerge', ?1)", segments));
    return {};
}
}  // namespace

Status hold_fts_automerge(Connection& conn) { return set_fts_automerge(conn, 0); }

Status resume_fts_automerge(Connection& conn) {
    TAM_ASSIGN(std::optional<int64_t> now,
               conn.query_optional<int64_t>("SELECT v FROM items_fts_config WHERE k = 'automerge'",
                                            [](const Row& r) { return r.i64(0); }));
    // Only a stored 0, the value hold_fts_automerge writes, is set back to the default of 4. A
    // missing row or any other value is left as it is.
    if (now && *now == 0) return set_fts_automerge(conn, kAutomergeSegments);
    return {};
}

Status begin_rebuild_fts_index(Connection& conn) {
    // The digests are cleared by their own statement rather than left to the cascade from the map
    // rows deleted last.
    TAM_TRY(conn.execute("DELETE FROM items_fts_digests"));
    TAM_TRY(conn.execute("DELETE FROM items_fts"));
    TAM_TRY(conn.execute("DELETE FROM items_fts_map"));
    return {};
}

Status insert_fts_entry(Connection& conn, const FtsRow& row) {
    // Always creates a map row and never looks for an existing one, so it expects the empty map
    // that begin_rebuild_fts_index leaves.
    TAM_ASSIGN(int64_t rowid, add_map_row(conn, row.id));
    return insert_fts_text(conn, rowid, row.display_name, row.file_name, row.memo, row.body);
}

Status replace_fts_entry(Connection& conn, const FtsRow& row) { return replace_fts_entries(conn, {&row}); }

Result<int64_t> remove_unmapped_fts_rows(Connection& conn, int64_t after, int64_t limit, int64_t& last_rowid) {
    struct Seen {
        int64_t rowid;
        bool mapped;
    };
    // The page of ids is read in full into `seen` before any delete, so the deletes do not run
    // while this select is still stepping over docsize.
    TAM_ASSIGN(std::vector<Seen> seen,
               conn.query_all<Seen>(
                   "SELECT id, EXISTS (SELECT 1 FROM items_fts_map m WHERE m.rowid = s.id) FROM items_fts_docsize s"
                   " WHERE id > ?1 ORDER BY id LIMIT ?2",
                   [](const Row& r) -> Result<Seen> {
                       TAM_ASSIGN(int64_t rowid, r.i64(0));
                       TAM_ASSIGN(bool mapped, r.boolean(1));
                       return Seen{rowid, mapped};
                   },
                   after, limit));
    for (const Seen& s : seen) {
        if (s.mapped) continue;
        TAM_TRY(conn.execute("DELETE FROM items_fts WHERE rowid = ?1", s.rowid));
        TAM_TRY(conn.execute("DELETE FROM items_fts_digests WHERE rowid = ?1", s.rowid));
    }
    // `last_rowid` takes the last id read, mapped or not. The count returned is the size of the
    // page, not the number of rows removed.
    if (!seen.empty()) last_rowid = seen.back().rowid;
    return static_cast<int64_t>(seen.size());
}

}  // namespace tamsorel
