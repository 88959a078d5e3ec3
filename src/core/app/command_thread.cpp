#include "app/command_thread.h"

#include <vector>

namespace tamsorel {
namespace {

thread_local CommandThread* tls_thread = nullptr;
thread_local bool tls_gave_way = false;

}  // namespace

CommandThread::CommandThread(App& app, const Dispatcher& dispatcher)
    : app_(app), dispatcher_(dispatcher), thread_([this] { loop(); }) {}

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

void CommandThread::post(CommandRequest request) {
    std::vector<CommandRequest> replaced;
    {
        std::lock_guard lock(mutex_);
        if (is_background(request.name)) {
            for (auto it = queue_.begin(); it != queue_.end();) {
                if (it->name == request.name) {
                    replaced.push_back(std::move(*it));
                    it = queue_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        queue_.push_back(std::move(request));
        waiting_ = true;
    }
    wake_.notify_one();
    for (auto& old : replaced) old.reply(reply_plain_text(kSupersededText));
}

void CommandThread::loop() {
    tls_thread = this;
    for (;;) {
        CommandRequest request;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            request = std::move(queue_.front());
            queue_.pop_front();
            waiting_ = !queue_.empty();
        }
        if (is_background(request.name)) {
            run_background(std::move(request));
        } else {
            dispatcher_.handle(app_, std::move(request));
        }
    }
}

void CommandThread::run_background(CommandRequest request) {
    CommandRequest again{request.name, request.payload, request.reply};
    // Background bodies reply before handle returns, on this thread.
    request.reply = [&again](Reply reply) {
        if (!tls_gave_way) again.reply(std::move(reply));
    };
    tls_gave_way = false;
    dispatcher_.handle(app_, std::move(request));
    if (!tls_gave_way) return;
    tls_gave_way = false;

    bool replaced = false;
    {
        std::lock_guard lock(mutex_);
        for (const auto& waiting : queue_) replaced = replaced || waiting.name == again.name;
        if (!replaced) {
            queue_.push_back(std::move(again));
            waiting_ = true;
        }
    }
    if (replaced) again.reply(reply_plain_text(kSupersededText));
}

bool command_waiting() { return tls_thread != nullptr && tls_thread->waiting_.load(std::memory_order_relaxed); }

void give_way() {
    if (tls_thread != nullptr) tls_gave_way = true;
}

}  // namespace tamsorel
