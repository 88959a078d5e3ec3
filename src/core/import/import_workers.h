#pragma once
// The few threads of one import batch. The batch runs its files in order on its own thread and
// hands these all the work on the files' bytes: reading them ahead (source_file.h: the read, its
// hash and the facts taken from it) and writing the copies of files already decided. The batch's
// own thread only decides (duplicates, names) and writes the database; it waits for a task it
// needs rather than run it, so the workers keep the bytes they read in their own caches and the
// batch is never caught in a long read while the database could be written. A worker sleeps only
// when nothing is queued, so a batch that keeps the queue filled costs no wake-ups.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tamsorel::import {

class ImportTask {
public:
    virtual ~ImportTask() = default;
    // Runs once, on a worker or on the batch's thread; must not throw.
    virtual void run() noexcept = 0;

private:
    friend class ImportWorkers;
    friend void finish_task(class ImportWorkers* workers, const std::shared_ptr<ImportTask>& task);
    enum class State { Queued, Running, Done };
    State state_ = State::Queued;  // guarded by the workers' mutex
    bool posted_ = false;          // handed to the workers (guarded by their mutex)
};

class ImportWorkers {
public:
    // Starts `threads` workers (at least one); throws std::system_error when none can start.
    explicit ImportWorkers(std::size_t threads);
    ~ImportWorkers();  // drops what is queued, waits for what runs
    ImportWorkers(const ImportWorkers&) = delete;
    ImportWorkers& operator=(const ImportWorkers&) = delete;

    // Queues tasks; `urgent` ones go before everything queued (copies, which free memory and
    // which the next commit waits for).
    void post(std::vector<std::shared_ptr<ImportTask>> tasks, bool urgent = false);
    // Returns once a worker has run `task` (at once here when it was never posted).
    void finish(const std::shared_ptr<ImportTask>& task);

    // Workers for a batch on this machine: one for each processor this process may use, at most
    // four; the batch's own thread mostly waits for them.
    static std::size_t threads_for_this_machine();

private:
    void work();
    // Takes the first queued task (the lock held); nullptr when none.
    std::shared_ptr<ImportTask> pop_locked();
    void run_locked(std::unique_lock<std::mutex>& lock, const std::shared_ptr<ImportTask>& task);

    std::mutex mutex_;
    std::condition_variable work_cv_;  // workers wait here for tasks
    std::condition_variable done_cv_;  // the batch waits here for a task under way
    std::deque<std::shared_ptr<ImportTask>> queue_;
    std::size_t idle_workers_ = 0;
    bool batch_waits_ = false;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// `task` run to its end: by the workers' rules when there are workers, else here at once.
void finish_task(ImportWorkers* workers, const std::shared_ptr<ImportTask>& task);

}  // namespace tamsorel::import
