#pragma once
// Every statement that reads or writes whole items, and their row readers. Each operation runs
// on a connection whose lock the caller holds (with_connection / with_transaction), except
// insert_item_with_tags, which takes the lock and makes its transaction itself. Writes are
// meant to run inside the caller's transaction.

#include "error/result.h"
#include "repository/database.h"
#include "repository/item.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsorel {

// The select list of every statement whose rows become Items (the table name on each column,
// so it also serves in joins).
inline constexpr std::string_view ITEM_COLUMNS =
    "items.id, items.display_name, items.file_name, items.ext, items.kind, items.size, "
    "items.excerpt, items.width, items.height, items.latitude, items.longitude, "
    "items.trashed_at, items.imported_at, items.modified_at, items.created_at";

// "SELECT <ITEM_COLUMNS> FROM items WHERE id = ?1" and "SELECT <ITEM_COLUMNS> FROM items".
extern const std::string GET_ITEM_SQL;
extern const std::string ALL_ITEMS_SQL;

// Reads the 15 ITEM_COLUMNS of a row (columns 0..14).
Result<Item> read_item_row(const Row& row);

// The item with `id`, or nullopt.
Result<std::optional<Item>> get_item(Connection& conn, std::string_view id);

// Steps a prepared (and bound) statement that selects ITEM_COLUMNS; the first row that fails
// to read ends it with that error.
Result<std::vector<Item>> collect_items(Statement& stmt);

// Inserts the item row (memo '', no trashed_at), its items_fts_map row and its items_fts row
// (display_name, file_name, memo '', body) under the map row's rowid.
Status insert_item(Connection& conn, const Item& item, std::string_view content_hash,
                   std::string_view body);

// "INSERT OR IGNORE INTO item_tags" for each tag id in order; an empty list runs nothing.
Status add_item_tag(Connection& conn, std::string_view item_id, const std::vector<std::string>& tag_ids);

// The write of one imported file: insert_item and add_item_tag in one transaction of its own.
// The caller must not hold the database lock.
Status insert_item_with_tags(Database& db, const Item& item, std::string_view content_hash,
                             std::string_view body, const std::vector<std::string>& tag_ids);

// "UPDATE items SET size, content_hash, excerpt, modified_at WHERE id"; the excerpt is bound as
// text (pass "" when there is none). An unknown id changes nothing.
Status update_item_content(Connection& conn, std::string_view id, int64_t size,
                           std::string_view content_hash, std::string_view excerpt, int64_t modified_at);

// Sets trashed_at (nullopt: out of the trash) for each id in order; returns (id, file_name) of
// every id that named a row (also when it already was in the state asked for).
Result<std::vector<std::pair<std::string, std::string>>> set_items_trashed(
    Connection& conn, const std::vector<std::string>& ids, std::optional<int64_t> trashed_at);

// Sets (or, with nullopt, clears) the position of one item.
Status set_item_location(Connection& conn, std::string_view id, std::optional<double> latitude,
                         std::optional<double> longitude);

// The id of one item outside the trash with this content hash, or nullopt.
Result<std::optional<std::string>> find_live_item_by_hash(Connection& conn, std::string_view content_hash);

// Rows of the integrity check's item scan.
struct ItemFileRow {
    std::string id;
    std::string file_name;
    ItemKind kind = ItemKind::Other;
    bool trashed = false;
};
inline constexpr std::string_view ITEM_FILE_ROWS_SQL =
    "SELECT id, file_name, kind, trashed_at IS NOT NULL FROM items";
// Steps a statement of ITEM_FILE_ROWS_SQL; the first failing row ends it with its error.
Result<std::vector<ItemFileRow>> scan_item_files(Statement& stmt);

// Rows the full-text rebuild works from.
struct FtsSourceRow {
    std::string id;
    std::string display_name;
    std::string file_name;
    std::string memo;
    std::string ext;
    bool trashed = false;
};
inline constexpr std::string_view FTS_SOURCE_ROWS_SQL =
    "SELECT id, display_name, file_name, memo, ext, trashed_at IS NOT NULL FROM items";
// Steps a statement of FTS_SOURCE_ROWS_SQL; the first failing row ends it with its error.
Result<std::vector<FtsSourceRow>> read_fts_source_row(Statement& stmt);

}  // namespace tamsorel
