#pragma once
// The database writes of one import, gathered: files already copied into their item folders wait
// here and are recorded together in one transaction, so a large import commits (and flushes the
// full-text index's new terms) a few times instead of once per file. When a shared transaction
// fails, each waiting file is recorded in a transaction of its own instead, so one bad file
// still costs only itself.

#include "error/result.h"
#include "library/library.h"
#include "library/stored_files.h"
#include "repository/item.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tamsorel::import {

// One copied file waiting for its rows.
struct StagedItem {
    std::size_t index = 0;  // its path's place in the batch
    Item item;
    std::string hash;
    std::string body;
    StoredPath dir;  // its own folder, removed again when its rows cannot be written
};

class RecordBatch {
public:
    // `recorded(index, item or error)` is called once per staged file, in staging order.
    using Recorded = std::function<void(std::size_t index, Result<Item> item)>;

    RecordBatch(Library& library, const std::vector<std::string>& tag_ids, Recorded recorded);
    ~RecordBatch();  // the folders of files still waiting (flush was not reached) are removed
    RecordBatch(const RecordBatch&) = delete;
    RecordBatch& operator=(const RecordBatch&) = delete;

    // The id of a waiting item with this content hash, if any: it counts as in the library.
    std::optional<std::string> waiting_with_hash(std::string_view hash) const;

    // Adds a copied file; records the waiting ones once enough have gathered.
    void add(StagedItem staged);

    // Records every waiting file now; call it once the last file is added.
    void flush();

private:
    bool full() const;

    Library& library_;
    const std::vector<std::string>& tag_ids_;
    Recorded recorded_;
    std::vector<StagedItem> waiting_;
    std::unordered_map<std::string, std::string> waiting_hashes_;  // content hash -> item id
    std::size_t waiting_body_bytes_ = 0;
    std::chrono::steady_clock::time_point first_waiting_{};
};

}  // namespace tamsorel::import
