#include "app/command_thread.h"

#include "util/thread_name.h"

#include <vector>

namespace tamsorel {
namespace {

thread_local CommandThread* tls_thread = nullptr;
thread_local bool tls_gave_way = false;

}  // namespace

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
                if (it->request.name == request.name) {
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
    for (auto& old : replaced) old.reply(reply_plain_text(kSupersededText));
}

void CommandThread::loop() {
    tls_thread = this;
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

void CommandThread::run_background(Queued queued) {
    CommandRequest& request = queued.request;
    Queued again{queued.seq, CommandRequest{request.name, request.payload, request.reply}};
    // Background bodies reply before handle returns, on this thread.
    request.reply = [&again](Reply reply) {
        if (!tls_gave_way) again.request.reply(std::move(reply));
    };
    tls_gave_way = false;
    dispatcher_.handle(app_, std::move(request));
    if (!tls_gave_way) return;
    tls_gave_way = false;

    bool replaced = false;
    {
        std::lock_guard lock(mutex_);
        for (const auto& waiting : queue_) replaced = replaced || waiting.request.name == again.request.name;
        // Behind the requests it gave way to; ahead of none that came later than they did.
        if (!replaced) queue_.push_back(std::move(again));
        running_.reset();
        update_waiting();
    }
    if (replaced) again.request.reply(reply_plain_text(kSupersededText));
}

bool command_waiting() { return tls_thread != nullptr && tls_thread->waiting_.load(std::memory_order_relaxed); }

void give_way() {
    if (tls_thread != nullptr) tls_gave_way = true;
}

}  // namespace tamsorel
