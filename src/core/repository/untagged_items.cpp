/*
 * Keeps a table of live untagged items that triggers on `items` and `item_tags` keep in step.
 * install_untagged_items passes the schema, its object count, the meta mark and
 * refill_untagged_items to install_kept_table. The refill is used when the table has to be filled
 * from the rows as they stand.
 */
#include "repository/untagged_items.h"

#include "repository/kept_tables.h"

namespace tamsorel {
namespace {

// `created` and `imported` are named apart from the items columns, so that a page joining this
// table to `items` can test the items columns by their plain names.
constexpr std::string_view kUntaggedItemsSchema = R"sql(
CREATE TABLE IF NOT EXISTS untagged_items (
    item_id  TEXT PRIMARY KEY,
    created  INTEGER NOT NULL,
    imported INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS untagged_items_by_created ON untagged_items(created, item_id);
CREATE INDEX IF NOT EXISTS untagged_items_by_imported ON untagged_items(imported, item_id);

CREATE TRIGGER IF NOT EXISTS untagged_items_item_added AFTER INSERT ON items
WHEN NEW.trashed_at IS NULL AND NOT EXISTS (SELECT 1 FROM item_tags WHERE item_id = NEW.id)
BEGIN
    INSERT OR REPLACE INTO untagged_items (item_id, created, imported)
        VALUES (NEW.id, NEW.created_at, NEW.imported_at);
END;

CREATE TRIGGER IF NOT EXISTS untagged_items_item_changed
AFTER UPDATE OF id, trashed_at, created_at, imported_at ON items
BEGIN
    DELETE FROM untagged_items WHERE item_id = OLD.id;
    INSERT OR REPLACE INTO untagged_items (item_id, created, imported)
        SELECT NEW.id, NEW.created_at, NEW.imported_at
        WHERE NEW.trashed_at IS NULL AND NOT EXISTS (SELECT 1 FROM item_tags WHERE item_id = NEW.id);
END;

CREATE TRIGGER IF NOT EXISTS untagged_items_item_deleted AFTER DELETE ON items
BEGIN
    DELETE FROM untagged_items WHERE item_id = OLD.id;
END;

CREATE TRIGGER IF NOT EXISTS untagged_items_pair_added AFTER INSERT ON item_tags
BEGIN
    DELETE FROM untagged_items WHERE item_id = NEW.item_id;
END;

CREATE TRIGGER IF NOT EXISTS untagged_items_pair_removed AFTER DELETE ON item_tags
BEGIN
    INSERT OR REPLACE INTO untagged_items (item_id, created, imported)
        SELECT id, created_at, imported_at FROM items
        WHERE id = OLD.item_id AND trashed_at IS NULL
          AND NOT EXISTS (SELECT 1 FROM item_tags WHERE item_id = OLD.item_id);
END;

CREATE TRIGGER IF NOT EXISTS untagged_items_pair_changed AFTER UPDATE OF item_id ON item_tags
BEGIN
    DELETE FROM untagged_items WHERE item_id = NEW.item_id;
    INSERT OR REPLACE INTO untagged_items (item_id, created, imported)
        SELECT id, created_at, imported_at FROM items
        WHERE id = OLD.item_id AND trashed_at IS NULL
          AND NOT EXISTS (SELECT 1 FROM item_tags WHERE item_id = OLD.item_id);
END;
)sql";

// The table, its two indexes and its six triggers.
constexpr int64_t kUntaggedItemsObjects = 9;

}  // namespace

// Empties the table before filling it, so no stale row survives: an item that has since gained a
// tag, gone to the trash or been deleted would otherwise keep its row. Because the table is empty,
// a plain INSERT is enough.
Status refill_untagged_items(Connection& conn) {
    TAM_TRY(conn.execute("DELETE FROM untagged_items"));
    // Tests the same condition as the triggers: not trashed, and no item_tags row for the item.
    // The rows match what the triggers would have kept.
    TAM_TRY(conn.execute(
        "INSERT INTO untagged_items (item_id, created, imported)\n"
        "         SELECT id, created_at, imported_at FROM items\n"
        "         WHERE trashed_at IS NULL AND NOT EXISTS (SELECT 1 FROM item_tags WHERE item_id = items.id)"));
    return {};
}

Status install_untagged_items(Connection& conn) {
    // The count of nine objects goes with the schema, so install_kept_table can tell when the
    // table, an index or a trigger is missing. Per the header, whatever is missing is then made,
    // filled by the refill and marked in one transaction.
    return install_kept_table(conn, {kUntaggedItemsKeptMark, "untagged_items", kUntaggedItemsObjects,
                                     kUntaggedItemsSchema, refill_untagged_items});
}

}  // namespace tamsorel
