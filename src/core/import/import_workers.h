#pragma once
// The few threads of one import batch. The batch runs its files in order on its own thread and
// hands these the work that needs no order: reading files ahead (source_file.h) and writing the
// copies of files already decided. The batch never sleeps while there is work it could do: a
// task it needs that no worker has started it runs itself, and while it waits for one under way
// it runs others that are queued. A worker sleeps only when nothing is queued, so a batch that
// keeps the queue filled costs no wake-ups.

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
    // Returns once `task` has run: here when no worker took it yet, else after it (meanwhile
    // running queued tasks here).
    void finish(const std::shared_ptr<ImportTask>& task);

    // Workers for a batch on this machine: one fewer than the processors this process may use,
    // at least one, at most four.
    static std::size_t threads_for_this_machine();

private:
    void work();
    // Takes the first queued task (the lock held); nullptr when none.
    std::shared_ptr<ImportTask> pop_locked();
    void run_here(std::unique_lock<std::mutex>& lock, const std::shared_ptr<ImportTask>& task);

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
