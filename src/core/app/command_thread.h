#pragma once
// The one thread that runs synchronous commands, one at a time, in order of arrival, so the
// window's thread never waits on a command that needs the library lock. Background commands
// (RunMode::Background) give way to the requests that wait and are run again after them.

#include "app/dispatcher.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <mutex>
#include <optional>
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
    struct Queued {
        uint64_t seq = 0;  // order of arrival; a request queued again keeps its number
        CommandRequest request;
    };
    void loop();
    void run_background(Queued queued);
    bool is_background(const std::string& name) const;
    // Sets waiting_: whether a queued request is one the running Background request gives way
    // to: one of another kind, or one that came after it. Never an older Background request
    // (one that gave way to it), or two of them would give way to each other for ever. Called
    // with mutex_ held.
    void update_waiting();


    App& app_;
    const Dispatcher& dispatcher_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Queued> queue_;
    uint64_t next_seq_ = 0;
    std::optional<uint64_t> running_;   // the number of the Background request that runs
    std::atomic<bool> waiting_{false};  // see update_waiting
    bool stopping_ = false;
    std::thread thread_;
};

// True when the calling code runs on a command thread and a request it should give way to waits
// (one of another kind, or one that came after it); false on every other thread. A Background
// command's body asks it while it works, and gives way when it is true.
bool command_waiting();

// Called by a Background command's body that gave way: no reply is sent for it now, and its
// request is queued again behind the waiting ones (unless a newer one of the same command
// waits, which replaces it). Does nothing on other threads.
void give_way();

}  // namespace tamsorel
