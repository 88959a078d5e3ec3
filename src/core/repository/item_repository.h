#pragma once
// Every statement that reads or writes whole items, and their row readers. Each operation runs
// on a connection whose lock the caller holds (with_connection / with_transaction), except
// insert_item_with_tags, which takes the lock and makes its transaction itself. Writes are
// meant to run inside the caller's transaction.

#include "error/result.h"
#include "repository/database.h"
#include "repository/item.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsorel {

// Reads the 15 item columns of a row (columns 0..14, in the order of Item's fields).
Result<Item> read_item_row(const Row& row);

// The item with `id`, or nullopt.
Result<std::optional<Item>> get_item(Connection& conn, std::string_view id);

// The ids of `ids` that name an item, in their order (a repeated one as often as it is given):
// one statement for the whole list, reading only the id index.
Result<std::vector<std::string>> existing_item_ids(Connection& conn, const std::vector<std::string>& ids);

// Every item, trashed ones included, in no fixed order; the first row that fails to read ends
// the list with that error.
Result<std::vector<Item>> list_items(Connection& conn);

// One batch of every item, trashed ones too, in rowid order: at most `limit` items whose rowid
// is above `after` (0 for the first batch). `last_rowid` becomes the batch's last rowid
// (unchanged when the batch is empty, which means the end).
Result<std::vector<Item>> item_batch(Connection& conn, int64_t after, int64_t limit, int64_t& last_rowid);

// The items `id` links to (`backlinks` false) or that link to `id` (true), oldest link first,
// trashed items included.
Result<std::vector<Item>> list_linked_items(Connection& conn, std::string_view id, bool backlinks);

// The memo of an item; no such item: Db "Query returned no rows".
Result<std::string> read_item_memo(Connection& conn, std::string_view id);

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

// The rows of one imported file, for insert_items_with_tags.
struct NewItemRecord {
    const Item* item;
    std::string_view content_hash;
    std::string_view body;
    const std::vector<std::string>* tag_ids;  // given to this item; may be empty
};

// The writes of several imported files in one transaction: insert_item and add_item_tag for each
// record, in order. Any failure rolls back every one of them. The caller must not hold the
// database lock.
Status insert_items_with_tags(Database& db, const std::vector<NewItemRecord>& records);

// "UPDATE items SET size, content_hash, excerpt, modified_at WHERE id"; the excerpt is bound as
// text (pass "" when there is none). An unknown id changes nothing.
Status update_item_content(Connection& conn, std::string_view id, int64_t size,
                           std::string_view content_hash, std::string_view excerpt, int64_t modified_at);

// Sets the display name and the stored file's name of an item.
Status update_item_names(Connection& conn, std::string_view id, std::string_view display_name,
                         std::string_view file_name);

// Sets the excerpt of an item.
Status update_item_excerpt(Connection& conn, std::string_view id, std::string_view excerpt);

// Deletes the items' full-text rows and then their rows (their tags and links go with them),
// kItemsDeletedAtOnce items a statement; ids that name no item, and repeats, are passed over.
inline constexpr std::size_t kItemsDeletedAtOnce = 10000;
Status delete_items(Connection& conn, const std::vector<std::string>& ids);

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
    bool operator==(const ItemFileRow&) const = default;
};
// Every item's stored file, in no fixed order; the first failing row ends it with its error.
Result<std::vector<ItemFileRow>> list_item_files(Connection& conn);
// At most `limit` of them with a rowid above `after`, in rowid order; `last_rowid` becomes the
// rowid of the last one (unchanged when there is none). For passes that read in steps.
Result<std::vector<ItemFileRow>> item_file_batch(Connection& conn, int64_t after, int64_t limit, int64_t& last_rowid);
// The file row of one item with its display name, or nullopt when no item has this id: a
// narrow read for the check's second look at the items found missing.
struct NamedItemFileRow {
    ItemFileRow row;
    std::string display_name;
};
Result<std::optional<NamedItemFileRow>> get_item_file_row(Connection& conn, std::string_view id);

// Rows the full-text index is built from (the kind and extension tell whether the stored
// file's text is indexed too).
struct FtsSourceRow {
    std::string id;
    std::string display_name;
    std::string file_name;
    std::string memo;
    std::string ext;
    ItemKind kind = ItemKind::Other;
    bool trashed = false;
    bool operator==(const FtsSourceRow&) const = default;
};
// Reads columns 0-6 as id, display_name, file_name, memo, ext, kind, trashed (a boolean).
Result<FtsSourceRow> read_fts_source_row(const Row& row);
// Every item's full-text source, in no fixed order.
Result<std::vector<FtsSourceRow>> list_fts_sources(Connection& conn);
// One item's full-text source; nullopt when it has no row.
Result<std::optional<FtsSourceRow>> get_fts_source(Connection& conn, std::string_view id);
// The same for the items whose extension is one of `exts` (the kind is read as well).
Result<std::vector<FtsSourceRow>> list_fts_sources_with_ext(Connection& conn, std::span<const std::string_view> exts);

// Images without a position, trashed ones included: id, file_name, kind and trashed of each.
Result<std::vector<ItemFileRow>> list_images_without_location(Connection& conn);

}  // namespace tamsorel
