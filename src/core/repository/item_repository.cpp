/*
 * Reads and writes the items table for the repository: row readers, single and batched imports,
 * updates, batched deletes, the trash flag and scans of items for the integrity check and the
 * full-text index. An import writes the item row, then an items_fts_map row whose rowid is the key
 * its full-text row is stored under, then (in the batch, for every record at the end) that
 * full-text text. Reads of whole items share read_item_row. Paged scans go through rowid_batch,
 * which carries the last rowid from one call to the next.
 */
#include "repository/item_repository.h"

#include "repository/fts_repository.h"
#include "repository/item_columns.h"
#include "repository/sql_lists.h"

#include <algorithm>
#include <cstddef>

namespace tamsorel {

namespace {

// The memo (?8) is always given an empty view by insert_item_rows, and trashed_at is not among the
// columns set here.
constexpr std::string_view kInsertItemSql =
    "INSERT INTO items (id, display_name, file_name, ext, kind, size, content_hash,\n"
    "                            memo, excerpt, width, height, latitude, longitude,\n"
    "                            imported_at, modified_at, created_at)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)";
// The rowid of this row, not the item's id, is the key the item's full-text row is stored under.
constexpr std::string_view kInsertMapSql = "INSERT INTO items_fts_map (item_id) VALUES (?1)";

// The rows of `columns` after `after` in rowid order, read by `reader`; the rowid is read last.
template <class T, class Reader>
Result<std::vector<T>> rowid_batch(Connection& conn, std::string_view columns, int column_count, Reader reader,
                                   int64_t after, int64_t limit, int64_t& last_rowid) {
    // Paging by "rowid > ?1" with ORDER BY rowid and LIMIT continues where the last batch ended,
    // with no OFFSET rows to skip. For example, rowids 3, 7 and 9 with after 0 and limit 2 give 3
    // and 7 and set last_rowid to 7; the next call with after 7 gives 9.
    TAM_ASSIGN(Statement stmt, conn.cached("SELECT " + std::string(columns) +
                                            ", items.rowid FROM items WHERE items.rowid > ?1 ORDER BY items.rowid LIMIT ?2"));
    TAM_TRY(stmt.bind_all(after, limit));
    std::vector<T> out;
    for (;;) {
        TAM_ASSIGN(bool has_row, stmt.step());
        if (!has_row) break;
        TAM_ASSIGN(T value, reader(stmt.row()));
        // The rowid is the column just after the reader's columns, so column_count must equal the
        // number of entries in `columns`. last_rowid is written only for a row that was read, so
        // an empty batch leaves it as it was.
        TAM_ASSIGN(last_rowid, stmt.row().i64(column_count));
        out.push_back(std::move(value));
    }
    return out;
}

}  // namespace

// The indices follow the order of the column list the callers select. The memo is not among them;
// read_item_memo reads it on its own.
Result<Item> read_item_row(const Row& row) {
    Item it;
    TAM_ASSIGN(it.id, row.text(0));
    TAM_ASSIGN(it.display_name, row.text(1));
    TAM_ASSIGN(it.file_name, row.text(2));
    TAM_ASSIGN(it.ext, row.text(3));
    TAM_ASSIGN(std::string kind, row.text(4));
    // The kind is stored as a word and converted here. The same conversion is used by the file-row
    // and full-text readers.
    it.kind = item_kind_from_word(kind);
    TAM_ASSIGN(it.size, row.i64(5));
    TAM_ASSIGN(it.excerpt, row.opt_text(6));
    TAM_ASSIGN(it.width, row.opt_i64(7));
    TAM_ASSIGN(it.height, row.opt_i64(8));
    TAM_ASSIGN(it.latitude, row.opt_f64(9));
    TAM_ASSIGN(it.longitude, row.opt_f64(10));
    TAM_ASSIGN(it.trashed_at, row.opt_i64(11));
    TAM_ASSIGN(it.imported_at, row.i64(12));
    TAM_ASSIGN(it.modified_at, row.i64(13));
    TAM_ASSIGN(it.created_at, row.i64(14));
    return it;
}

Result<std::optional<Item>> get_item(Connection& conn, std::string_view id) {
    return conn.query_optional<Item>("SELECT " TAM_ITEM_COLUMNS " FROM items WHERE id = ?1", read_item_row, id);
}

Result<std::vector<std::string>> existing_item_ids(Connection& conn, const std::vector<std::string>& ids) {
    // An empty list returns at once without a statement. j.key is the array index, so the ids keep
    // their input order, and a repeated id appears once per occurrence. For example, ["b","x","b"]
    // with only b existing gives ["b","b"].
    if (ids.empty()) return std::vector<std::string>();
    return conn.query_all<std::string>(
        "SELECT j.value FROM json_each(?1) j WHERE EXISTS (SELECT 1 FROM items WHERE id = j.value) ORDER BY j.key",
        [](const Row& r) { return r.text(0); }, json_list(ids));
}

Result<std::vector<Item>> list_items(Connection& conn) {
    return conn.query_all<Item>("SELECT " TAM_ITEM_COLUMNS " FROM items", read_item_row);
}

Result<std::vector<Item>> list_linked_items(Connection& conn, std::string_view id, bool backlinks) {
    // Backlinks match the given id against to_id and return the from_id side; the other branch
    // does the reverse.
    if (backlinks) {
        return conn.query_all<Item>("SELECT " TAM_ITEM_COLUMNS " FROM items\n"
                                    "         JOIN item_links ON items.id = item_links.from_id\n"
                                    "         WHERE item_links.to_id = ?1\n"
                                    "         ORDER BY item_links.created_at ASC",
                                    read_item_row, id);
    }
    return conn.query_all<Item>("SELECT " TAM_ITEM_COLUMNS " FROM items\n"
                                "         JOIN item_links ON items.id = item_links.to_id\n"
                                "         WHERE item_links.from_id = ?1\n"
                                "         ORDER BY item_links.created_at ASC",
                                read_item_row, id);
}

Result<std::vector<Item>> item_batch(Connection& conn, int64_t after, int64_t limit, int64_t& last_rowid) {
    // 15 is the number of item columns, so the rowid is read at index 15.
    return rowid_batch<Item>(conn, TAM_ITEM_COLUMNS, 15, read_item_row, after, limit, last_rowid);
}

Result<std::string> read_item_memo(Connection& conn, std::string_view id) {
    // query_one is used, so an unknown id is an error rather than an empty memo.
    return conn.query_one<std::string>("SELECT memo FROM items WHERE id = ?1", [](const Row& r) { return r.text(0); },
                                       id);
}


namespace {

// The item row and its full-text map row; the map row's rowid, under which its full-text row goes.
Result<int64_t> insert_item_rows(Connection& conn, const Item& item, std::string_view content_hash) {
    {
        TAM_ASSIGN(Statement st, conn.cached(kInsertItemSql));
        TAM_TRY(st.bind_all(item.id, item.display_name, item.file_name, item.ext, item_kind_word(item.kind),
                            item.size, content_hash, std::string_view(), item.excerpt, item.width, item.height,
                            item.latitude, item.longitude, item.imported_at, item.modified_at, item.created_at));
        TAM_TRY(st.run());
    }
    TAM_TRY(conn.execute(kInsertMapSql, item.id));
    // This must follow the map insert directly, so the rowid returned is the map row's and not the
    // item row's.
    return conn.last_insert_rowid();
}

}  // namespace

Status insert_item(Connection& conn, const Item& item, std::string_view content_hash, std::string_view body) {
    TAM_ASSIGN(int64_t rowid, insert_item_rows(conn, item, content_hash));
    // The memo is passed as an empty view, matching the empty memo the item row was given.
    return insert_fts_text(conn, rowid, item.display_name, item.file_name, std::string_view(), body);
}

Status add_item_tag(Connection& conn, std::string_view item_id, const std::vector<std::string>& tag_ids) {
    for (const auto& tag_id : tag_ids) {
        // OR IGNORE turns a repeated tag id, or a pair already present, into a no-op rather than a
        // failure.
        TAM_TRY(conn.execute("INSERT OR IGNORE INTO item_tags (item_id, tag_id) VALUES (?1, ?2)", item_id, tag_id));
    }
    return {};
}

Status insert_item_with_tags(Database& db, const Item& item, std::string_view content_hash, std::string_view body,
                             const std::vector<std::string>& tag_ids) {
    // A one-record batch, so a single import and a batch import share one path and one transaction
    // shape.
    return insert_items_with_tags(db, {NewItemRecord{&item, content_hash, body, &tag_ids}});
}

Status insert_items_with_tags(Database& db, const std::vector<NewItemRecord>& records) {
    // Any error returned from the lambda ends the transaction, so no record of the batch is kept.
    return with_transaction(db, [&](Connection& conn) -> Status {
        // The full-text rows go in last, together (insert_fts_texts says why).
        std::vector<NewFtsText> texts;
        texts.reserve(records.size());
        for (const NewItemRecord& r : records) {
            TAM_ASSIGN(int64_t rowid, insert_item_rows(conn, *r.item, r.content_hash));
            if (r.tag_ids != nullptr) TAM_TRY(add_item_tag(conn, r.item->id, *r.tag_ids));
            // The views point into the records' items and bodies. These stay alive until
            // insert_fts_texts returns, because the caller holds `records` through this call.
            texts.push_back({rowid, r.item->display_name, r.item->file_name, std::string_view(), r.body});
        }
        return insert_fts_texts(conn, texts);
    });
}

Status update_item_content(Connection& conn, std::string_view id, int64_t size, std::string_view content_hash,
                           std::string_view excerpt, int64_t modified_at) {
    // The excerpt is always bound as text here, so this call cannot leave it NULL.
    TAM_TRY(conn.execute("UPDATE items SET size = ?2, content_hash = ?3, excerpt = ?4, modified_at = ?5\n"
                         "         WHERE id = ?1",
                         id, size, content_hash, excerpt, modified_at));
    return {};
}

Status update_item_names(Connection& conn, std::string_view id, std::string_view display_name,
                         std::string_view file_name) {
    TAM_TRY(conn.execute("UPDATE items SET display_name = ?2, file_name = ?3 WHERE id = ?1", id, display_name,
                         file_name));
    return {};
}

Status update_item_excerpt(Connection& conn, std::string_view id, std::string_view excerpt) {
    TAM_TRY(conn.execute("UPDATE items SET excerpt = ?2 WHERE id = ?1", id, excerpt));
    return {};
}

Status delete_items(Connection& conn, const std::vector<std::string>& ids) {
    // A few statements for the whole list rather than two an item: each statement copies every
    // page it is the first to change into its statement journal (an item's row, its entry in
    // each index of items, its tags), and the full-text table writes out its pending changes at
    // every statement's start; at 10 000 items of 500 000, two statements an item took 0.68 s
    // against 0.47 s for the batch. The journal stays in memory, about 8 KB an item there, so a
    // longer list goes in parts of kItemsDeletedAtOnce, in id order (neighbouring rows).
    std::vector<std::string> sorted = ids;
    // Sorting then removing adjacent repeats both drops duplicates and puts the ids in order;
    // ["c","a","c"] becomes ["a","c"].
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    // With 25 000 ids the parts are [0, 10 000), [10 000, 20 000) and [20 000, 25 000); min()
    // keeps the last part at the list's end.
    for (std::size_t from = 0; from < sorted.size(); from += kItemsDeletedAtOnce) {
        const auto first = sorted.begin() + static_cast<std::ptrdiff_t>(from);
        const auto last = sorted.begin() + static_cast<std::ptrdiff_t>(std::min(sorted.size(), from + kItemsDeletedAtOnce));
        const std::string list = json_list(std::vector<std::string>(first, last));
        // The full-text rows are found through the map by item id and deleted before the item rows
        // of the same part.
        TAM_TRY(conn.execute("DELETE FROM items_fts WHERE rowid IN\n"
                             "             (SELECT m.rowid FROM json_each(?1) j JOIN items_fts_map m ON m.item_id = j.value)",
                             list));
        TAM_TRY(conn.execute("DELETE FROM items WHERE id IN (SELECT value FROM json_each(?1))", list));
    }
    return {};
}

Result<std::vector<std::pair<std::string, std::string>>> set_items_trashed(Connection& conn,
                                                                           const std::vector<std::string>& ids,
                                                                           std::optional<int64_t> trashed_at) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& id : ids) {
        // The changed count is the number of rows the WHERE matched, even when trashed_at already
        // had that value. So 0 means no item has this id, and that id is skipped.
        TAM_ASSIGN(int64_t changed, conn.execute("UPDATE items SET trashed_at = ?2 WHERE id = ?1", id, trashed_at));
        if (changed == 0) continue;
        // The file name is read after the update on the same connection; the row is known to exist
        // because the update matched it.
        TAM_ASSIGN(std::string file_name,
                   conn.query_one<std::string>("SELECT file_name FROM items WHERE id = ?1",
                                               [](const Row& r) { return r.text(0); }, id));
        out.emplace_back(id, std::move(file_name));
    }
    return out;
}

Status set_item_location(Connection& conn, std::string_view id, std::optional<double> latitude,
                         std::optional<double> longitude) {
    TAM_TRY(conn.execute("UPDATE items SET latitude = ?2, longitude = ?3 WHERE id = ?1", id, latitude, longitude));
    return {};
}

Result<std::optional<std::string>> find_live_item_by_hash(Connection& conn, std::string_view content_hash) {
    // LIMIT 1 with no ORDER BY, so any one of several matching live items may be returned.
    return conn.query_optional<std::string>(
        "SELECT id FROM items WHERE content_hash = ?1 AND trashed_at IS NULL LIMIT 1",
        [](const Row& r) { return r.text(0); }, content_hash);
}

namespace {

Result<ItemFileRow> read_item_file_row(const Row& row) {
    ItemFileRow r;
    TAM_ASSIGN(r.id, row.text(0));
    TAM_ASSIGN(r.file_name, row.text(1));
    TAM_ASSIGN(std::string kind, row.text(2));
    r.kind = item_kind_from_word(kind);
    // Column 3 is the expression "trashed_at IS NOT NULL" in each query that uses this reader.
    TAM_ASSIGN(r.trashed, row.boolean(3));
    return r;
}

// Shared by list_fts_sources, get_fts_source and list_fts_sources_with_ext. Its order must match
// the indices 0 to 6 in read_fts_source_row.
#define TAM_FTS_SOURCE_COLUMNS "id, display_name, file_name, memo, ext, kind, trashed_at IS NOT NULL"

}  // namespace

Result<FtsSourceRow> read_fts_source_row(const Row& row) {
    FtsSourceRow r;
    TAM_ASSIGN(r.id, row.text(0));
    TAM_ASSIGN(r.display_name, row.text(1));
    TAM_ASSIGN(r.file_name, row.text(2));
    TAM_ASSIGN(r.memo, row.text(3));
    TAM_ASSIGN(r.ext, row.text(4));
    TAM_ASSIGN(std::string kind, row.text(5));
    r.kind = item_kind_from_word(kind);
    TAM_ASSIGN(r.trashed, row.boolean(6));
    return r;
}

Result<std::vector<ItemFileRow>> list_item_files(Connection& conn) {
    return conn.query_all<ItemFileRow>("SELECT id, file_name, kind, trashed_at IS NOT NULL FROM items",
                                       read_item_file_row);
}

Result<std::vector<FtsSourceRow>> list_fts_sources(Connection& conn) {
    return conn.query_all<FtsSourceRow>("SELECT " TAM_FTS_SOURCE_COLUMNS " FROM items", read_fts_source_row);
}


Result<std::vector<ItemFileRow>> item_file_batch(Connection& conn, int64_t after, int64_t limit, int64_t& last_rowid) {
    // Four columns, so the rowid is read at index 4.
    return rowid_batch<ItemFileRow>(conn, "id, file_name, kind, trashed_at IS NOT NULL", 4, read_item_file_row, after,
                                    limit, last_rowid);
}

Result<std::optional<NamedItemFileRow>> get_item_file_row(Connection& conn, std::string_view id) {
    return conn.query_optional<NamedItemFileRow>(
        "SELECT id, file_name, kind, trashed_at IS NOT NULL, display_name FROM items WHERE id = ?1",
        [](const Row& row) -> Result<NamedItemFileRow> {
            NamedItemFileRow r;
            TAM_ASSIGN(r.row, read_item_file_row(row));
            TAM_ASSIGN(r.display_name, row.text(4));
            return r;
        },
        id);
}

Result<std::optional<FtsSourceRow>> get_fts_source(Connection& conn, std::string_view id) {
    return conn.query_optional<FtsSourceRow>("SELECT " TAM_FTS_SOURCE_COLUMNS " FROM items WHERE id = ?1",
                                             read_fts_source_row, id);
}

Result<std::vector<FtsSourceRow>> list_fts_sources_with_ext(Connection& conn, std::span<const std::string_view> exts) {
    std::string sql = "SELECT " TAM_FTS_SOURCE_COLUMNS " FROM items\n             WHERE ext IN (";
    // One placeholder per extension, so three extensions give "IN (?,?,?)", bound as 1 to 3. The
    // text changes with the count, so it is prepared each time rather than cached.
    for (std::size_t i = 0; i < exts.size(); ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";
    TAM_ASSIGN(Statement stmt, conn.prepare(sql));
    for (std::size_t i = 0; i < exts.size(); ++i) TAM_TRY(stmt.bind(static_cast<int>(i + 1), exts[i]));
    return collect_rows<FtsSourceRow>(stmt, read_fts_source_row);
}

Result<std::vector<ItemFileRow>> list_images_without_location(Connection& conn) {
    // 'image' is the stored kind word; trashed items are not excluded.
    return conn.query_all<ItemFileRow>(
        "SELECT id, file_name, kind, trashed_at IS NOT NULL FROM items\n"
        "             WHERE kind = 'image' AND latitude IS NULL",
        read_item_file_row);
}

}  // namespace tamsorel
