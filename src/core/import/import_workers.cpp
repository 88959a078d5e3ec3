/*
 * Runs import tasks on a few threads that share one deque guarded by one mutex. post queues tasks
 * and wakes only idle workers; each worker takes tasks from the front and runs them with the lock
 * released. finish lets the batch thread wait for one task, running it itself when it was never
 * posted. The destructor drops whatever is still queued, so those tasks never run.
 */
#include "import/import_workers.h"

#include "util/thread_name.h"

#include <algorithm>
#include <sched.h>
#include <system_error>

namespace tamsorel::import {

ImportWorkers::ImportWorkers(std::size_t threads) {
    // Zero is raised to one, so a pool always asks for at least one worker.
    threads = std::max<std::size_t>(threads, 1);
    for (std::size_t i = 0; i < threads; ++i) {
        try {
            threads_.emplace_back([this] {
                name_this_thread("tam-import");
                work();
            });
        } catch (const std::system_error&) {
            // Only a failure to start the first thread is passed on; a later failure keeps the
            // threads already running.
            if (threads_.empty()) throw;
            break;  // fewer workers than asked: still enough
        }
    }
}

ImportWorkers::~ImportWorkers() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        queue_.clear();
    }
    work_cv_.notify_all();
    for (auto& t : threads_) t.join();
}

std::size_t ImportWorkers::threads_for_this_machine() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::size_t cpus = 1;
    // If the affinity cannot be read the count stays 1; for example, 8 usable CPUs give 4 workers
    // and 2 give 2.
    if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = static_cast<std::size_t>(CPU_COUNT(&set));
    return std::clamp<std::size_t>(cpus, 1, 4);
}

void ImportWorkers::post(std::vector<std::shared_ptr<ImportTask>> tasks, bool urgent) {
    if (tasks.empty()) return;
    std::size_t wake = 0;
    {
        std::lock_guard lock(mutex_);
        // Marks the task as the workers' own, so finish waits for it instead of running it a
        // second time.
        for (const auto& task : tasks) task->posted_ = true;
        if (urgent) queue_.insert(queue_.begin(), tasks.begin(), tasks.end());
        else queue_.insert(queue_.end(), tasks.begin(), tasks.end());
        // For example, three idle workers and two new tasks wake two; with no idle worker, nobody
        // is woken.
        wake = std::min(idle_workers_, tasks.size());
    }
    // Only sleeping workers need a wake-up; busy ones look at the queue before they sleep.
    if (wake == 1) work_cv_.notify_one();
    else if (wake > 1) work_cv_.notify_all();
}

std::shared_ptr<ImportTask> ImportWorkers::pop_locked() {
    if (queue_.empty()) return nullptr;
    std::shared_ptr<ImportTask> task = std::move(queue_.front());
    queue_.pop_front();
    return task;
}

void ImportWorkers::run_locked(std::unique_lock<std::mutex>& lock, const std::shared_ptr<ImportTask>& task) {
    task->state_ = ImportTask::State::Running;
    lock.unlock();
    task->run();
    lock.lock();
    task->state_ = ImportTask::State::Done;
}

void ImportWorkers::finish(const std::shared_ptr<ImportTask>& task) {
    std::unique_lock lock(mutex_);
    // A task no worker has seen is not in the queue, so running it on this thread cannot race a
    // worker.
    if (!task->posted_ && task->state_ == ImportTask::State::Queued) {
        run_locked(lock, task);
        return;
    }
    while (task->state_ != ImportTask::State::Done) {
        // Set before every wait; a worker clears it and notifies after any task, so this loop
        // checks again whether its own task is Done.
        batch_waits_ = true;
        done_cv_.wait(lock);
    }
}

void ImportWorkers::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stop_) return;
        if (std::shared_ptr<ImportTask> task = pop_locked()) {
            run_locked(lock, task);
            if (batch_waits_) {
                batch_waits_ = false;
                done_cv_.notify_one();
            }
            continue;
        }
        ++idle_workers_;
        work_cv_.wait(lock);
        --idle_workers_;
    }
}

void finish_task(ImportWorkers* workers, const std::shared_ptr<ImportTask>& task) {
    if (workers != nullptr) {
        workers->finish(task);
    } else if (task->state_ == ImportTask::State::Queued) {
        task->state_ = ImportTask::State::Running;
        task->run();
        task->state_ = ImportTask::State::Done;
    }
}

}  // namespace tamsorel::import
