#include "services/library_content/backfill.h"

#include "library/stored_files.h"
#include "metadata/exif.h"
#include "metadata/text_files.h"
#include "repository/database.h"
#include "repository/fts_repository.h"
#include "repository/item_repository.h"
#include "repository/meta_repository.h"

#include <optional>
#include <string>
#include <vector>

namespace tamsorel {
namespace {

Result<bool> has_mark(Database& db, std::string_view key) {
    return with_connection(db, [&](Connection& conn) { return has_meta_mark(conn, key); });
}

// The stored file of a row; nullopt for a name that could point outside the library (it is then
// treated as unreadable).
std::optional<StoredPath> stored_file(const Library& library, const std::string& id, bool trashed,
                                      const std::string& file_name) {
    auto at = stored_item_file(library.root, id, trashed, file_name);
    if (!at.ok()) return std::nullopt;
    return std::move(at).value();
}

}  // namespace

Status backfill_text_content(Library& library) {
    TAM_ASSIGN(bool done, has_mark(library.db, kTextContentBackfilledMark));
    if (done) return ok_status();

    TAM_ASSIGN(std::vector<FtsSourceRow> rows, with_connection(library.db, [](Connection& conn) {
                   return list_fts_sources_with_ext(conn, TEXT_EXTENSIONS);
               }));

    // One transaction for the whole fill, files read one at a time inside it: nothing else can
    // reach this library before it is installed.
    return with_transaction(library.db, [&](Connection& conn) -> Status {
        for (const auto& row : rows) {
            auto path = stored_file(library, row.id, row.trashed, row.file_name);
            std::string body = path ? read_text_body_or_empty(*path) : std::string();
            TAM_TRY(update_item_excerpt(conn, row.id, make_excerpt(body)));
            // An item without its full-text map row (a damaged index) would fail the fill, and
            // with it every open of the library, for good: give it a new row instead.
            TAM_ASSIGN(bool mapped, has_fts_entry(conn, row.id));
            if (mapped)
                TAM_TRY(update_fts_row(conn, row.id, row.display_name, row.file_name, row.memo, body));
            else
                TAM_TRY(insert_fts_entry(conn, FtsRow{row.id, row.display_name, row.file_name, row.memo, body}));
        }
        return set_meta_mark(conn, kTextContentBackfilledMark);
    });
}

Status backfill_exif_gps(Library& library) {
    TAM_ASSIGN(bool done, has_mark(library.db, kExifGpsBackfilledMark));
    if (done) return ok_status();

    TAM_ASSIGN(std::vector<ItemFileRow> rows, with_connection(library.db, [](Connection& conn) {
                   return list_images_without_location(conn);
               }));

    return with_transaction(library.db, [&](Connection& conn) -> Status {
        for (const auto& row : rows) {
            auto path = stored_file(library, row.id, row.trashed, row.file_name);
            if (!path) continue;
            // The parser opens by name: it is given the file opened here, never a link.
            auto file = open_stored_file(*path);
            if (!file.ok()) continue;
            auto position = read_exif_gps(open_file_path(file->get()));
            if (!position) continue;
            TAM_TRY(set_item_location(conn, row.id, position->latitude, position->longitude));
        }
        return set_meta_mark(conn, kExifGpsBackfilledMark);
    });
}

}  // namespace tamsorel
