#pragma once
// The one thread that runs synchronous commands, one at a time, in order of arrival, so the
// window's thread never waits on a command that needs the library lock.

#include "app/dispatcher.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tamsorel {

class CommandThread {
public:
    CommandThread(App& app, const Dispatcher& dispatcher);
    ~CommandThread();  // finishes the queued requests, then stops
    CommandThread(const CommandThread&) = delete;
    CommandThread& operator=(const CommandThread&) = delete;

    void post(CommandRequest request);

private:
    void loop();

    App& app_;
    const Dispatcher& dispatcher_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<CommandRequest> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tamsorel
