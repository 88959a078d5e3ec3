#pragma once
// The one thread that runs synchronous commands, one at a time, in order of arrival, so the
// window's thread never waits on a command that needs the library lock. Background commands
// (RunMode::Background) give way to the requests that wait and are run again after them.

#include "app/dispatcher.h"

#include <atomic>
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
    friend bool command_waiting();
    void loop();
    void run_background(CommandRequest request);
    bool is_background(const std::string& name) const;

    App& app_;
    const Dispatcher& dispatcher_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<CommandRequest> queue_;
    std::atomic<bool> waiting_{false};  // queue_ is not empty
    bool stopping_ = false;
    std::thread thread_;
};

// True when the calling code runs on a command thread and a request waits for it; false on every
// other thread. A Background command's body asks it while it works, and gives way when it is true.
bool command_waiting();

// Called by a Background command's body that gave way: no reply is sent for it now, and its
// request is queued again behind the waiting ones (unless a newer one of the same command
// waits, which replaces it). Does nothing on other threads.
void give_way();

}  // namespace tamsorel
