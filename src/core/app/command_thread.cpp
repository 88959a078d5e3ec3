#include "app/command_thread.h"

namespace tamsorel {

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

void CommandThread::post(CommandRequest request) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(request));
    }
    wake_.notify_one();
}

void CommandThread::loop() {
    for (;;) {
        CommandRequest request;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            request = std::move(queue_.front());
            queue_.pop_front();
        }
        dispatcher_.handle(app_, std::move(request));
    }
}

}  // namespace tamsorel
