#pragma once
// The one thread that runs synchronous commands, one at a time, in order of arrival, so the
// window's thread never waits on a command that needs the library lock. Background commands
// (RunMode::Background) give way to the requests that wait and are run again after them, by
// the rule stated at CommandRequest.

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
    struct Queued {
        uint64_t seq = 0;  // order of arrival; a request queued again keeps its number
        CommandRequest request;
    };
    void loop();
    void run_background(Queued queued);
    bool is_background(const std::string& name) const;
    // Sets waiting_: whether a queued request is one the running Background request gives way
    // to (see CommandRequest). Called with mutex_ held.
    void update_waiting();
    // Whether a queued request replaces `request`. Called with mutex_ held.
    bool replaced_in_queue(const CommandRequest& request) const;


    App& app_;
    const Dispatcher& dispatcher_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Queued> queue_;
    uint64_t next_seq_ = 0;
    std::optional<uint64_t> running_;   // the number of the Background request that runs
    std::atomic<bool> waiting_{false};  // see update_waiting; what the running body's GiveWay asks
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tamsorel
