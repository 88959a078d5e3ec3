/*
 * Runs two one-time fills on a library: excerpts and full-text rows for items with text
 * extensions, and EXIF positions for images that have no latitude. Each fill is guarded by its own
 * mark row in meta, and any existing mark skips the fill. Each reads its candidate rows on one
 * connection first. It then does every write, and finally the mark, inside one transaction. A
 * failure on any row rolls back the whole fill, leaves the mark unset, and lets a later call run
 * it again from the start.
 */
#include "library/backfill.h"

#include "library/paths.h"
#include "library/text_helpers.h"
#include "metadata/exif.h"
#include "metadata/text_files.h"
#include "repository/database.h"
#include "repository/fts_repository.h"
#include "repository/item_repository.h"

#include <optional>
#include <string>
#include <vector>

namespace tamsorel {
namespace {

constexpr std::string_view kTextMarkQuery = "SELECT value FROM meta WHERE key = 'text_content_backfilled'";
// The IN list is left open; text_rows_sql closes it with one placeholder per entry of
// TEXT_EXTENSIONS.
constexpr std::string_view kTextRowsHead =
    "SELECT id, display_name, file_name, memo, trashed_at IS NOT NULL FROM items\n             WHERE ext IN (";
constexpr std::string_view kExcerptUpdate = "UPDATE items SET excerpt = ?2 WHERE id = ?1";
// An upsert, so writing the mark when the key already exists does not fail on the duplicate key.
constexpr std::string_view kTextMark =
    "INSERT INTO meta(key, value) VALUES ('text_content_backfilled', '1')\n"
    "             ON CONFLICT(key) DO UPDATE SET value = excluded.value";

constexpr std::string_view kGpsMarkQuery = "SELECT value FROM meta WHERE key = 'exif_gps_backfilled'";
// Only images still lacking a latitude are candidates, so an item that already has a position
// keeps it.
constexpr std::string_view kGpsRows =
    "SELECT id, file_name, trashed_at IS NOT NULL FROM items\n             WHERE kind = 'image' AND latitude IS NULL";
constexpr std::string_view kGpsMark =
    "INSERT INTO meta(key, value) VALUES ('exif_gps_backfilled', '1')\n"
    "             ON CONFLICT(key) DO UPDATE SET value = excluded.value";

struct TextBackfillRow {
    std::string id, display_name, file_name, memo;
    bool trashed = false;
};

struct GpsBackfillRow {
    std::string id, file_name;
    bool trashed = false;
};

// Columns are read by position and must follow the order of kTextRowsHead's SELECT list; the last
// column is the trashed test, read as a boolean.
Result<TextBackfillRow> read_text_backfill_row(const Row& row) {
    TextBackfillRow r;
    TAM_ASSIGN(r.id, row.text(0));
    TAM_ASSIGN(r.display_name, row.text(1));
    TAM_ASSIGN(r.file_name, row.text(2));
    TAM_ASSIGN(r.memo, row.text(3));
    TAM_ASSIGN(r.trashed, row.boolean(4));
    return r;
}

Result<GpsBackfillRow> read_gps_backfill_row(const Row& row) {
    GpsBackfillRow r;
    TAM_ASSIGN(r.id, row.text(0));
    TAM_ASSIGN(r.file_name, row.text(1));
    TAM_ASSIGN(r.trashed, row.boolean(2));
    return r;
}

// True when the mark row exists, whatever its value.
Result<bool> has_mark(Database& db, std::string_view query) {
    return with_connection(db, [&](Connection& conn) -> Result<bool> {
        TAM_ASSIGN(Statement stmt, conn.prepare(query));
        return stmt.step();
    });
}

// Steps until the statement has no more rows. The first step or read error ends the whole read and
// discards the rows gathered so far.
template <class T, class Reader>
Result<std::vector<T>> read_rows(Statement& stmt, Reader reader) {
    std::vector<T> rows;
    for (;;) {
        TAM_ASSIGN(bool has_row, stmt.step());
        if (!has_row) return rows;
        TAM_ASSIGN(T row, reader(stmt.row()));
        rows.push_back(std::move(row));
    }
}

Result<bool> has_fts_map_row(Connection& conn, const std::string& id) {
    TAM_ASSIGN(Statement stmt, conn.prepare("SELECT 1 FROM items_fts_map WHERE item_id = ?1"));
    TAM_TRY(stmt.bind(1, id));
    return stmt.step();
}

// With three extensions this gives "... WHERE ext IN (?,?,?)", and the binds below fill them at
// indexes 1 to 3.
std::string text_rows_sql() {
    std::string sql(kTextRowsHead);
    for (std::size_t i = 0; i < TEXT_EXTENSIONS.size(); ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";
    return sql;
}

// The stored file of a row; nullopt for a name that could point outside the library (it is then
// treated as unreadable).
std::optional<std::filesystem::path> stored_file(const Library& library, const std::string& id, bool trashed,
                                                 const std::string& file_name) {
    auto path = item_file_path(library.root, id, trashed, file_name);
    if (!path.ok()) return std::nullopt;
    return std::move(path).value();
}

}  // namespace

Status backfill_text_content(Library& library) {
    TAM_ASSIGN(bool done, has_mark(library.db, kTextMarkQuery));
    if (done) return ok_status();

    TAM_ASSIGN(std::vector<TextBackfillRow> rows,
               with_connection(library.db, [](Connection& conn) -> Result<std::vector<TextBackfillRow>> {
                   TAM_ASSIGN(Statement stmt, conn.prepare(text_rows_sql()));
                   for (std::size_t i = 0; i < TEXT_EXTENSIONS.size(); ++i)
                       TAM_TRY(stmt.bind(static_cast<int>(i + 1), TEXT_EXTENSIONS[i]));
                   return read_rows<TextBackfillRow>(stmt, read_text_backfill_row);
               }));

    // One transaction for the whole fill, files read one at a time inside it: nothing else can
    // reach this library before it is installed.
    return with_transaction(library.db, [&](Connection& conn) -> Status {
        for (const auto& row : rows) {
            auto path = stored_file(library, row.id, row.trashed, row.file_name);
            // A row whose stored path can't be resolved gets an empty body, so its excerpt and
            // indexed text are emptied rather than the fill failing.
            std::string body = path ? read_text_body_or_empty(*path) : std::string();
            TAM_TRY(conn.execute(kExcerptUpdate, row.id, make_excerpt(body)));
            // An item without its full-text map row (a damaged index) would fail the fill, and
            // with it every open of the library, for good: give it a new row instead.
            TAM_ASSIGN(bool mapped, has_fts_map_row(conn, row.id));
            if (mapped)
                TAM_TRY(update_fts_row(conn, row.id, row.display_name, row.file_name, row.memo, body));
            else
                TAM_TRY(insert_fts_entry(conn, FtsRow{row.id, row.display_name, row.file_name, row.memo, body}));
        }
        // The mark is written last, in the same transaction, so it is only set once every row's
        // update has succeeded.
        TAM_TRY(conn.execute(kTextMark));
        return ok_status();
    });
}

Status backfill_exif_gps(Library& library) {
    TAM_ASSIGN(bool done, has_mark(library.db, kGpsMarkQuery));
    if (done) return ok_status();

    TAM_ASSIGN(std::vector<GpsBackfillRow> rows,
               with_connection(library.db, [](Connection& conn) -> Result<std::vector<GpsBackfillRow>> {
                   TAM_ASSIGN(Statement stmt, conn.prepare(kGpsRows));
                   return read_rows<GpsBackfillRow>(stmt, read_gps_backfill_row);
               }));

    return with_transaction(library.db, [&](Connection& conn) -> Status {
        for (const auto& row : rows) {
            auto path = stored_file(library, row.id, row.trashed, row.file_name);
            // Rows with no resolvable path, or whose file yields no position, are skipped and keep
            // a null latitude; once the mark is set they are not read again.
            if (!path) continue;
            auto position = read_exif_gps(*path);
            if (!position) continue;
            TAM_TRY(set_item_location(conn, row.id, position->latitude, position->longitude));
        }
        TAM_TRY(conn.execute(kGpsMark));
        return ok_status();
    });
}

}  // namespace tamsorel
