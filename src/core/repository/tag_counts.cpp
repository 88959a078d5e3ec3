#include "repository/tag_counts.h"

#include "repository/kept_tables.h"

namespace tamsorel {
namespace {

// Rows are kept also at 0; the tag list joins them with a default of 0 for tags without a row.
constexpr std::string_view kTagCountsSchema = R"sql(
CREATE TABLE IF NOT EXISTS tag_live_counts (
    tag_id TEXT PRIMARY KEY,
    n      INTEGER NOT NULL
) WITHOUT ROWID;

CREATE TRIGGER IF NOT EXISTS tag_live_counts_pair_added AFTER INSERT ON item_tags
WHEN (SELECT trashed_at IS NULL FROM items WHERE id = NEW.item_id)
BEGIN
    INSERT INTO tag_live_counts (tag_id, n) VALUES (NEW.tag_id, 1)
        ON CONFLICT(tag_id) DO UPDATE SET n = n + 1;
END;

CREATE TRIGGER IF NOT EXISTS tag_live_counts_pair_removed AFTER DELETE ON item_tags
WHEN (SELECT trashed_at IS NULL FROM items WHERE id = OLD.item_id)
BEGIN
    UPDATE tag_live_counts SET n = n - 1 WHERE tag_id = OLD.tag_id;
END;

CREATE TRIGGER IF NOT EXISTS tag_live_counts_pair_changed AFTER UPDATE ON item_tags
BEGIN
    UPDATE tag_live_counts SET n = n - 1
        WHERE tag_id = OLD.tag_id AND (SELECT trashed_at IS NULL FROM items WHERE id = OLD.item_id);
    INSERT INTO tag_live_counts (tag_id, n)
        SELECT NEW.tag_id, 1 WHERE (SELECT trashed_at IS NULL FROM items WHERE id = NEW.item_id)
        ON CONFLICT(tag_id) DO UPDATE SET n = n + 1;
END;

CREATE TRIGGER IF NOT EXISTS tag_live_counts_item_trashed AFTER UPDATE OF trashed_at ON items
WHEN OLD.trashed_at IS NULL AND NEW.trashed_at IS NOT NULL
BEGIN
    UPDATE tag_live_counts SET n = n - 1
        WHERE tag_id IN (SELECT tag_id FROM item_tags WHERE item_id = NEW.id);
END;

CREATE TRIGGER IF NOT EXISTS tag_live_counts_item_restored AFTER UPDATE OF trashed_at ON items
WHEN OLD.trashed_at IS NOT NULL AND NEW.trashed_at IS NULL
BEGIN
    INSERT INTO tag_live_counts (tag_id, n)
        SELECT tag_id, 1 FROM item_tags WHERE item_id = NEW.id
        ON CONFLICT(tag_id) DO UPDATE SET n = n + 1;
END;

CREATE TRIGGER IF NOT EXISTS tag_live_counts_item_deleted BEFORE DELETE ON items
WHEN OLD.trashed_at IS NULL
BEGIN
    UPDATE tag_live_counts SET n = n - 1
        WHERE tag_id IN (SELECT tag_id FROM item_tags WHERE item_id = OLD.id);
END;

CREATE TRIGGER IF NOT EXISTS tag_live_counts_tag_deleted AFTER DELETE ON tags
BEGIN
    DELETE FROM tag_live_counts WHERE tag_id = OLD.id;
END;
)sql";

}  // namespace

Status recount_tag_counts(Connection& conn) {
    TAM_TRY(conn.execute("DELETE FROM tag_live_counts"));
    // Every pair of a tag, less the pairs of trashed items: both read whole index ranges, where
    // joining each pair to its item is one lookup per pair (0.4 s against 14 s at 500 000 items).
    TAM_TRY(conn.execute(
        "INSERT INTO tag_live_counts (tag_id, n)\n"
        "         SELECT a.tag_id, a.n - COALESCE(x.n, 0)\n"
        "         FROM (SELECT tag_id, COUNT(*) AS n FROM item_tags GROUP BY tag_id) a\n"
        "         LEFT JOIN (SELECT it.tag_id, COUNT(*) AS n FROM items i CROSS JOIN item_tags it ON it.item_id = i.id\n"
        "                    WHERE i.trashed_at IS NOT NULL GROUP BY it.tag_id) x ON x.tag_id = a.tag_id"));
    return {};
}

Status install_tag_counts(Connection& conn) {
    // The table and its seven triggers.
    return install_kept_table(conn, {kTagCountsKeptMark, "tag_live_counts", 8, kTagCountsSchema, recount_tag_counts});
}

}  // namespace tamsorel
