#pragma once
// The real turns of a held library lock, with a hook: when asked before file `at` of an import,
// it first calls `arrive` (which starts work that needs the library) and waits until that work
// waits for the lock; then `after_let_in` runs each time the import has let others in.

#include "app/library_steps.h"

#include <cstddef>
#include <functional>
#include <thread>
#include <utility>

namespace tamsorel::testing {

class TurnsWithArrival final : public LibraryTurns {
public:
    TurnsWithArrival(LibraryTurns& real, const FairMutex& mutex, std::size_t at, std::function<void()> arrive,
                     std::function<void()> after_let_in = {})
        : real_(real), mutex_(mutex), at_(at), arrive_(std::move(arrive)), after_let_in_(std::move(after_let_in)) {}

    bool others_wait() const override {
        if (++asked_ == at_) {
            arrive_();
            while (mutex_.waiting() == 0) std::this_thread::yield();
        }
        return real_.others_wait();
    }
    bool let_others_in() override {
        ++let_in;
        const bool same = real_.let_others_in();
        if (after_let_in_) after_let_in_();
        return same;
    }
    bool stop_asked() const override { return real_.stop_asked(); }

    int let_in = 0;

private:
    LibraryTurns& real_;
    const FairMutex& mutex_;
    std::size_t at_;
    std::function<void()> arrive_;
    std::function<void()> after_let_in_;
    mutable std::size_t asked_ = 0;  // asked before file 1, 2, ...
};

}  // namespace tamsorel::testing
