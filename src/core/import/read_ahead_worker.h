#pragma once
// One thread that reads the next file of a batch ahead (see ReadAhead) while the current file is
// copied and recorded. The batch never waits for a read that has not started: such a read is
// withdrawn and the file is read in its own turn, so a busy machine costs nothing extra.

#include "import/content_facts.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

namespace tamsorel::import {

class ReadAheadWorker {
public:
    ReadAheadWorker();  // throws std::system_error when no thread can be started
    ~ReadAheadWorker();
    ReadAheadWorker(const ReadAheadWorker&) = delete;
    ReadAheadWorker& operator=(const ReadAheadWorker&) = delete;

    // Asks for `path` to be read next (replacing a request that was not taken).
    void submit(std::filesystem::path path);
    // The result of the last request: waits when its read is under way, withdraws it (nothing)
    // when it has not started.
    std::optional<ReadAhead> take();

private:
    enum class State { Pending, Running, Done };
    struct Slot {
        std::filesystem::path path;
        State state = State::Pending;
        ReadAhead result;
    };
    void run();

    std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<Slot> slot_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace tamsorel::import
