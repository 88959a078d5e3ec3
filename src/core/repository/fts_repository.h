#pragma once
// Upkeep of the full-text index: items_fts (FTS5, trigram, contentless with delete) keeps per
// item display_name, file_name, memo and body under a rowid that items_fts_map ties to the
// item id. A contentless index cannot give its texts back, so beside each row items_fts_digests
// keeps the digest of the texts it was written from: the integrity check compares it with the
// digest of what the row should hold and rewrites only the rows that differ. Run inside the
// caller's transaction.

#include "error/result.h"
#include "repository/database.h"
#include "repository/item_repository.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsorel {

// One row of a full rebuild.
struct FtsRow {
    std::string id;
    std::string display_name;
    std::string file_name;
    std::string memo;
    std::string body;
};

// Creates items_fts_digests when it is missing (a library written before it was kept: its rows
// get their digests at the next check, which rewrites every row that has none). Runs at every
// open.
Status install_fts_digests(Connection& conn);

// The digest of the texts of one full-text row, as written (in NFC).
int64_t fts_digest(std::string_view display_name, std::string_view file_name, std::string_view memo,
                   std::string_view body);

// What the index holds for one item, beside the item's own texts: its map row's rowid, the
// digest its full-text row was written from, and whether that row is there.
struct FtsCheckRow {
    FtsSourceRow source;
    std::optional<int64_t> rowid;   // none: no map row
    std::optional<int64_t> digest;  // none: written without one (or not at all)
    bool has_row = false;           // the full-text row under `rowid` exists
};

// Up to `limit` items with a rowid above `after` (in rowid order), each with what the index
// holds for it; `last_rowid` becomes the last item rowid read.
Result<std::vector<FtsCheckRow>> fts_check_batch(Connection& conn, int64_t after, int64_t limit, int64_t& last_rowid);

// Writes one full-text row under `rowid` (its map row exists), and its digest. Every text is indexed in NFC, the
// form search texts are taken in, so text written decomposed is found by text typed composed
// and the other way round. Every writer of the index goes through here.
Status insert_fts_text(Connection& conn, int64_t rowid, std::string_view display_name, std::string_view file_name,
                       std::string_view memo, std::string_view body);

// The texts of one new item's full-text row, under the rowid of its map row.
struct NewFtsText {
    int64_t rowid = 0;
    std::string_view display_name;
    std::string_view file_name;
    std::string_view memo;
    std::string_view body;
};

// Writes the full-text rows of several new items (their map rows exist) and their digests, as
// insert_fts_text does: every digest first, then the rows one after another, so FTS5 keeps them
// in memory and writes one segment for them all at the commit. (A write statement that opens a
// statement journal, as one with triggers does, makes FTS5 write out what it holds first: rows
// written between such statements would each make a segment of their own, and every later
// commit would pay for merging them.)
Status insert_fts_texts(Connection& conn, const std::vector<NewFtsText>& rows);

// Rewrites the item's full-text row under its existing rowid. No map row: Db
// "Query returned no rows", before anything changes.
Status update_fts_row(Connection& conn, std::string_view item_id, std::string_view display_name,
                      std::string_view file_name, std::string_view memo, std::string_view body);

// Whether the item has its full-text map row.
Result<bool> has_fts_entry(Connection& conn, std::string_view item_id);

// The rebuild of the whole index, one row at a time: `begin_rebuild_fts_index` empties
// items_fts and items_fts_map, then `insert_fts_entry` adds one item (a map row with a new rowid
// and its full-text row). A caller reads each body just before it is inserted instead of holding
// every body in memory.
Status begin_rebuild_fts_index(Connection& conn);
Status insert_fts_entry(Connection& conn, const FtsRow& row);

// Writes one item's full-text row afresh: under its map row's rowid when it has one, else with
// a new map row. The rebuild in steps uses it, one batch of items at a time.
Status replace_fts_entry(Connection& conn, const FtsRow& row);

// The same for several rows at once, in an order that lets the index keep them in memory until
// the commit: first the map rows and digests (whose statements open a savepoint, and each
// savepoint makes the index write out what it holds, one small segment per row and the merges
// that follow), then the full-text rows taken out and put back in rowid order. The index ends
// as replace_fts_entry of each row would leave it.
Status replace_fts_entries(Connection& conn, const std::vector<const FtsRow*>& rows);

// Whether an item among at most `limit` with a rowid above `after` (in rowid order) has no
// map row; `last_rowid` becomes the last rowid looked at (unchanged when there was none), and
// `looked_at` the number of items looked at.
Result<bool> fts_map_gap_after(Connection& conn, int64_t after, int64_t limit, int64_t& last_rowid,
                                      int64_t& looked_at);

// Does up to `pages` leaf pages of the index's own merge work (FTS5 "merge"), so that a long
// series of small writes does not leave it to one long merge inside a later write. True when
// there was work to do (the command then changes more rows than its own).
Result<bool> merge_fts_segments(Connection& conn, int pages);

// The index's own merging after each write (FTS5 "automerge"): after every 64 pages written it
// merges up to 64 pages a level inside the write's statement, hundreds of milliseconds in a large
// index. A long run of writes that merges in steps of its own turns it off for the run with
// `hold_fts_automerge` and back on with `resume_fts_automerge`. The setting is kept in the
// database, so opening a library resumes it too, should a run have been cut short.
Status hold_fts_automerge(Connection& conn);
Status resume_fts_automerge(Connection& conn);

// Removes the full-text rows, among at most `limit` with a rowid above `after` (in rowid order),
// that no map row names, with their digests; `last_rowid` becomes the last rowid looked at
// (unchanged when there was none). Returns how many rowids were looked at. The rows are found
// by the index's table of row sizes, which holds one row per full-text row and, unlike a scan
// of the index itself, is read in rowid order at the cost of a plain table.
Result<int64_t> remove_unmapped_fts_rows(Connection& conn, int64_t after, int64_t limit, int64_t& last_rowid);

}  // namespace tamsorel
