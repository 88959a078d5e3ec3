/*
 * Runs one thread that serves a single request slot under one mutex and condition variable: submit
 * fills it as Pending, run moves it to Running, reads without the lock, then stores the result as
 * Done, and take either withdraws a Pending request or waits for Done.
 */
#include "import/read_ahead_worker.h"

#include "util/thread_name.h"

#include <exception>

namespace tamsorel::import {

ReadAheadWorker::ReadAheadWorker()
    : thread_([this] {
          name_this_thread("tam-readahead");
          run();
      }) {}

ReadAheadWorker::~ReadAheadWorker() {
    {
        std::lock_guard lock(mutex_);
        // Setting stop under the lock keeps the worker's wait from missing it; run checks it only
        // between reads, so join waits out a read under way.
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void ReadAheadWorker::submit(std::filesystem::path path) {
    std::unique_lock lock(mutex_);
    // A read under way is left to finish before its slot is reused.
    cv_.wait(lock, [this] { return !slot_ || slot_->state != State::Running; });
    slot_.emplace();
    slot_->path = std::move(path);
    lock.unlock();
    cv_.notify_all();
}

std::optional<ReadAhead> ReadAheadWorker::take() {
    std::unique_lock lock(mutex_);
    if (!slot_) return std::nullopt;
    if (slot_->state == State::Pending) {
        slot_.reset();
        return std::nullopt;
    }
    cv_.wait(lock, [this] { return slot_->state == State::Done; });
    std::optional<ReadAhead> out(std::move(slot_->result));
    slot_.reset();
    lock.unlock();
    // Wakes a submit waiting for a Running slot to end.
    cv_.notify_all();
    return out;
}

void ReadAheadWorker::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [this] { return stop_ || (slot_ && slot_->state == State::Pending); });
        if (stop_) return;
        slot_->state = State::Running;
        // Copied because submit and take wait while Running, so the slot stays put without the
        // lock.
        std::filesystem::path path = slot_->path;
        lock.unlock();
        ReadAhead result = read_ahead(path);  // catches everything itself
        lock.lock();
        slot_->result = std::move(result);
        slot_->state = State::Done;
        cv_.notify_all();
    }
}

}  // namespace tamsorel::import
