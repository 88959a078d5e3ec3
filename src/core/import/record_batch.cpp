#include "import/record_batch.h"

#include "repository/item_repository.h"

#include <utility>

namespace tamsorel::import {
namespace {

// A shared transaction is committed once this many files, this many bytes of text or this much
// time have gathered: few enough commits for a large import, little work lost if the program
// stops before one.
constexpr std::size_t kMaxWaitingFiles = 256;
constexpr std::size_t kMaxWaitingBodyBytes = 16u * 1024 * 1024;
constexpr auto kMaxWaitingTime = std::chrono::seconds(1);

}  // namespace

RecordBatch::RecordBatch(Library& library, const std::vector<std::string>& tag_ids, Recorded recorded)
    : library_(library), tag_ids_(tag_ids), recorded_(std::move(recorded)) {}

RecordBatch::~RecordBatch() {
    // Removed beneath the library without entering a link; a failure leaves an orphan folder,
    // which the check reports.
    for (const StagedItem& s : waiting_) (void)remove_stored(s.dir);
}

std::optional<std::string> RecordBatch::waiting_with_hash(std::string_view hash) const {
    auto it = waiting_hashes_.find(std::string(hash));
    if (it == waiting_hashes_.end()) return std::nullopt;
    return it->second;
}

void RecordBatch::add(StagedItem staged) {
    if (waiting_.empty()) first_waiting_ = std::chrono::steady_clock::now();
    waiting_hashes_.emplace(staged.hash, staged.item.id);
    waiting_body_bytes_ += staged.body.size();
    waiting_.push_back(std::move(staged));
    if (full()) flush();
}

bool RecordBatch::full() const {
    return waiting_.size() >= kMaxWaitingFiles || waiting_body_bytes_ >= kMaxWaitingBodyBytes ||
           std::chrono::steady_clock::now() - first_waiting_ >= kMaxWaitingTime;
}

void RecordBatch::flush() {
    if (waiting_.empty()) return;
    std::vector<NewItemRecord> records;
    records.reserve(waiting_.size());
    for (const StagedItem& s : waiting_) records.push_back({&s.item, s.hash, s.body});
    const bool together = insert_items_with_tags(library_.db, records, tag_ids_).ok();
    for (StagedItem& s : waiting_) {
        Status written = together ? Status() : insert_item_with_tags(library_.db, s.item, s.hash, s.body, tag_ids_);
        if (written.ok()) {
            recorded_(s.index, std::move(s.item));
        } else {
            (void)remove_stored(s.dir);
            recorded_(s.index, std::move(written).error());
        }
    }
    waiting_.clear();
    waiting_hashes_.clear();
    waiting_body_bytes_ = 0;
}

}  // namespace tamsorel::import
