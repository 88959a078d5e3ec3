/*
 * Runs posted requests one at a time on its own thread, in order of arrival. post appends under
 * mutex_, first dropping any queued Background requests the new one replaces, then wakes loop;
 * loop takes the front, sets running_ for a Background request and recomputes waiting_, which the
 * running body's GiveWay token reads without the lock. A Background request that gave way goes
 * back to the end of the queue with its old seq, unless a queued request now replaces it.
 */
#include "app/command_thread.h"

#include "util/thread_name.h"

#include <vector>

namespace tamsorel {
CommandThread::CommandThread(App& app, const Dispatcher& dispatcher)
    : app_(app), dispatcher_(dispatcher), thread_([this] {
          name_this_thread("tam-command");
          loop();
      }) {}

CommandThread::~CommandThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

bool CommandThread::is_background(const std::string& name) const {
    const CommandSpec* spec = dispatcher_.find(name);
    return spec && spec->mode == RunMode::Background;
}

void CommandThread::update_waiting() {
    bool wait = false;
    if (running_) {
        for (const auto& queued : queue_) {
            // Any non-Background request, or a request with a higher seq than the running one,
            // makes the running body give way; an older Background request that gave way to it
            // does not. Example: running seq 5 with only Background seq 3 queued leaves waiting_
            // false.
            if (queued.seq > *running_ || !is_background(queued.request.name)) {
                wait = true;
                break;
            }
        }
    }
    waiting_ = wait;
}

void CommandThread::post(CommandRequest request) {
    std::vector<CommandRequest> replaced;
    {
        std::lock_guard lock(mutex_);
        if (is_background(request.name)) {
            for (auto it = queue_.begin(); it != queue_.end();) {
                if (replaces(request, it->request)) {
                    replaced.push_back(std::move(it->request));
                    it = queue_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        queue_.push_back(Queued{next_seq_++, std::move(request)});
        update_waiting();
    }
    wake_.notify_one();
    // Superseded requests are answered after the lock is released, so no reply channel runs with
    // mutex_ held.
    for (auto& old : replaced) old.reply(reply_plain_text(kSupersededText));
}

void CommandThread::loop() {
    for (;;) {
        Queued next;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            next = std::move(queue_.front());
            queue_.pop_front();
            running_.reset();
            if (is_background(next.request.name)) running_ = next.seq;
            update_waiting();
        }
        if (running_) {
            run_background(std::move(next));
        } else {
            dispatcher_.handle(app_, std::move(next.request));
        }
    }
}

bool CommandThread::replaced_in_queue(const CommandRequest& request) const {
    for (const auto& waiting : queue_) {
        if (is_background(waiting.request.name) && replaces(waiting.request, request)) return true;
    }
    return false;
}

void CommandThread::run_background(Queued queued) {
    if (dispatcher_.handle(app_, queued.request, GiveWay(waiting_)) == Handled::Replied) return;

    bool replaced = false;
    {
        std::lock_guard lock(mutex_);
        replaced = replaced_in_queue(queued.request);
        // Behind the requests it gave way to; ahead of none that came later than they did.
        if (!replaced) queue_.push_back(std::move(queued));
        running_.reset();
        update_waiting();
    }
    if (replaced) queued.request.reply(reply_plain_text(kSupersededText));
}

}  // namespace tamsorel
