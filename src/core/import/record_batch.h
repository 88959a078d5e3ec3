#pragma once
// The database writes of one import, gathered: files decided and being copied into their item
// folders wait here and are recorded together in one transaction, so a large import commits (and
// flushes the full-text index's new terms) a few times instead of once per file. Before the
// commit the copies are finished and closed and the batch's folder entries synced once. When a
// shared transaction fails, each
// waiting file is recorded in a transaction of its own instead, so one bad file still costs only
// itself.

#include "error/result.h"
#include "import/import_workers.h"
#include "import/stored_copy.h"
#include "library/library.h"
#include "library/stored_files.h"
#include "library/uncommitted_folders.h"
#include "repository/item.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tamsorel::import {

// One decided file waiting for its rows.
struct StagedItem {
    std::size_t token = 0;  // the caller's name for it, handed back when it is recorded
    Item item;
    std::string hash;
    std::string body;
    std::vector<std::string> tag_ids;
    StoredPath dir;                   // its own folder, removed again when its copy or rows fail
    std::shared_ptr<CopyTask> copy;   // the copy being written
};

// An item that holds the content of a file being imported: its id and its stored file name.
struct SameContent {
    std::string id;
    std::string file_name;
};

class RecordBatch {
public:
    // `recorded(token, item or error)` is called once per staged file, in staging order.
    using Recorded = std::function<void(std::size_t token, Result<Item> item)>;

    RecordBatch(Library& library, Recorded recorded);
    ~RecordBatch();  // the copies still waiting (flush was not reached) are finished and removed
    RecordBatch(const RecordBatch&) = delete;
    RecordBatch& operator=(const RecordBatch&) = delete;

    // The library's "files" folder, opened for reading, synced before each commit (it holds the
    // new item folders' entries); set before the first file is added.
    void sync_with(int files_fd) { files_fd_ = files_fd; }

    // The id of a new item, listed among the library's uncommitted folders (so that a stop before
    // the commit leaves nothing the next open cannot clear) before its folder may be made.
    Result<std::string> new_item_id() { return uncommitted_.new_folder_id(); }

    // A waiting item with this content hash whose copy did not fail, if any: it counts as in the
    // library.
    std::optional<SameContent> waiting_with_hash(std::string_view hash, ImportWorkers* workers);

    // Adds a decided file; records the waiting ones once enough have gathered.
    void add(StagedItem staged, ImportWorkers* workers);

    // Records every waiting file now; call it once the last file is added. With `others_next`
    // (others use the library before this import goes on, if it does) the ids listed ahead for
    // later files leave the library's list too.
    void flush(ImportWorkers* workers, bool others_next = false);

    bool empty() const { return waiting_.empty(); }

private:
    bool full() const;

    Library& library_;
    int files_fd_ = -1;
    Recorded recorded_;
    UncommittedFolders uncommitted_;
    std::vector<StagedItem> waiting_;
    std::unordered_map<std::string, std::size_t> waiting_hashes_;  // content hash -> place in waiting_
    std::size_t waiting_bytes_ = 0;
    std::chrono::steady_clock::time_point first_waiting_{};
};

}  // namespace tamsorel::import
