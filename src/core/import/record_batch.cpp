#include "import/record_batch.h"

#include "repository/item_repository.h"
#include "util/fault_injection.h"

#include <cerrno>
#include <unistd.h>
#include <unordered_set>
#include <utility>

namespace tamsorel::import {
namespace {

// A shared transaction is committed once this many files, this many bytes of text and copies or
// this much time have gathered: few commits and syncs for a large import, little work lost if
// the program stops before one.
// The copies keep a descriptor open until then, so the count stays well below the usual limit.
constexpr std::size_t kMaxWaitingFiles = 256;
// Ids of new items listed ahead among the library's uncommitted folders at a time, each time
// with one sync: a few batches' worth.
constexpr std::size_t kIdsListedAhead = 4 * kMaxWaitingFiles;
constexpr std::size_t kMaxWaitingBytes = 512u * 1024 * 1024;
constexpr auto kMaxWaitingTime = std::chrono::seconds(2);

}  // namespace

RecordBatch::RecordBatch(Library& library, Recorded recorded)
    : library_(library), recorded_(std::move(recorded)), uncommitted_(library.root, kIdsListedAhead) {}

RecordBatch::~RecordBatch() {
    // Removed beneath the library without entering a link; a failure leaves an orphan folder,
    // which the check reports. No worker may still be writing into it.
    for (StagedItem& s : waiting_) {
        finish_task(nullptr, s.copy);
        (void)remove_stored(s.dir);
    }
    uncommitted_.settle({}, files_fd_);
}

std::optional<SameContent> RecordBatch::waiting_with_hash(std::string_view hash, ImportWorkers* workers) {
    auto it = waiting_hashes_.find(std::string(hash));
    if (it == waiting_hashes_.end()) return std::nullopt;
    // Only a copy that was written holds the content: a later file is the first one otherwise.
    StagedItem& first = waiting_[it->second];
    finish_task(workers, first.copy);
    if (!first.copy->result().ok()) return std::nullopt;
    return SameContent{first.item.id, first.item.file_name};
}

void RecordBatch::add(StagedItem staged, ImportWorkers* workers) {
    if (waiting_.empty()) first_waiting_ = std::chrono::steady_clock::now();
    waiting_hashes_.emplace(staged.hash, waiting_.size());
    waiting_bytes_ += staged.body.size() + static_cast<std::size_t>(staged.item.size);
    waiting_.push_back(std::move(staged));
    if (full()) flush(workers);
}

bool RecordBatch::full() const {
    return waiting_.size() >= kMaxWaitingFiles || waiting_bytes_ >= kMaxWaitingBytes ||
           std::chrono::steady_clock::now() - first_waiting_ >= kMaxWaitingTime;
}

void RecordBatch::flush(ImportWorkers* workers, bool others_next) {
    if (waiting_.empty()) {
        uncommitted_.settle({}, files_fd_, !others_next);  // ids handed out to files that were skipped
        return;
    }
    // The copies are closed before any row names them, and one sync of the files folder puts the
    // batch's new folders' entries in the file system's journal together before the commit.
    std::vector<std::optional<AppError>> failed(waiting_.size());
    bool any_written = false;
    for (std::size_t i = 0; i < waiting_.size(); ++i) {
        finish_task(workers, waiting_[i].copy);
        const Status& copied = waiting_[i].copy->result();
        Status closed = copied.ok() ? waiting_[i].copy->close_copy() : copied;
        if (!closed.ok()) failed[i] = closed.error();
        else any_written = true;
    }
    if (any_written && files_fd_ >= 0 && ::fsync(files_fd_) != 0) {
        const AppError synced = AppError::io_errno(errno);
        for (auto& f : failed) {
            if (!f) f = synced;
        }
    }
    std::vector<NewItemRecord> records;
    records.reserve(waiting_.size());
    for (std::size_t i = 0; i < waiting_.size(); ++i) {
        const StagedItem& s = waiting_[i];
        if (!failed[i]) records.push_back({&s.item, s.hash, s.body, &s.tag_ids});
    }
    if (!records.empty()) run_test_hook(HookPoint::BatchBeforeCommit);
    const bool together = !records.empty() && insert_items_with_tags(library_.db, records).ok();
    std::unordered_set<std::string> committed;
    for (std::size_t i = 0; i < waiting_.size(); ++i) {
        StagedItem& s = waiting_[i];
        Status written = failed[i] ? Status(std::move(*failed[i]))
                         : together ? Status()
                                    : insert_item_with_tags(library_.db, s.item, s.hash, s.body, s.tag_ids);
        if (written.ok()) {
            committed.insert(s.item.id);
            recorded_(s.token, std::move(s.item));
        } else {
            (void)remove_stored(s.dir);
            recorded_(s.token, std::move(written).error());
        }
    }
    uncommitted_.settle(committed, files_fd_, !others_next);
    waiting_.clear();
    waiting_hashes_.clear();
    waiting_bytes_ = 0;
}

}  // namespace tamsorel::import
