#pragma once
// Long work on the open library that the commands use meanwhile (the refresh after an opening,
// the check, an import). Two ways to share it:
// - in steps: each step takes the library lock, does a few milliseconds of work and lets go; the
//   files are looked at between steps with no lock held (the refresh, the check);
// - in turns: the work holds the lock, asks between two pieces whether anyone waits for it, and
//   if so finishes what it has begun and lets them in before it goes on (an import, whose files
//   are recorded in shared transactions).
// Either way the work belongs to the library that was open when it began: once that one is
// closed or another is opened, it ends.

#include "app/app_state.h"
#include "error/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>

namespace tamsorel {

// Runs `step` with the library lock held, as long as the library that was open when the work
// began is still the open one and the program is not ending; returns false, without running it,
// once that library is gone or the program ends.
using LibraryStep = std::function<bool(const std::function<void(Library&)>&)>;

// The serial of the open library, or nullopt when none is open.
std::optional<uint64_t> open_library_serial(AppState& state);

// The steps of long work on the library with this serial.
LibraryStep steps_in_library(AppState& state, uint64_t serial);

// Runs `work(Library&)` in one step of `locked`; nullopt when the library went away first.
template <class F>
auto in_step(const LibraryStep& locked, F&& work) -> std::optional<std::invoke_result_t<F, Library&>> {
    std::optional<std::invoke_result_t<F, Library&>> out;
    if (!locked([&](Library& library) { out.emplace(work(library)); })) return std::nullopt;
    return out;
}

// How long a step's own loop goes on before it leaves the rest to the next step. A count of rows
// alone cannot bound a step: the same rows cost many times more with a cold page cache, a busy
// disk or a loaded machine.
inline constexpr std::chrono::milliseconds kStepWork{10};

// Started with a step: tells its loop when it has worked kStepWork. A loop asks it after each
// round, so every step gets at least one round done.
class StepDeadline {
public:
    StepDeadline() : until_(std::chrono::steady_clock::now() + kStepWork) {}
    bool passed() const { return std::chrono::steady_clock::now() >= until_; }

private:
    std::chrono::steady_clock::time_point until_;
};

// What stepped work gives back: its value, or nothing when the library went away between its
// steps; a database error ends it with that error.
template <class T>
using Stepped = Result<std::optional<T>>;

// For the returns of stepped work: the library went away.
struct Gone {
    template <class T>
    operator Result<std::optional<T>>() const {
        return std::optional<T>();
    }
};
inline constexpr Gone kGone{};

// The library held by work that takes turns with the commands.
class LibraryTurns {
public:
    virtual ~LibraryTurns() = default;
    // True when someone other than work in steps waits for the library lock.
    virtual bool others_wait() const = 0;
    // Lets go of the library lock and takes it again behind those who wait. False when by then
    // the library is no longer the one the work began in: the work must end without touching it.
    virtual bool let_others_in() = 0;
    // True once the program is ending: the work ends after what it has begun, as when the
    // library went away, but may still record what it has begun.
    virtual bool stop_asked() const { return false; }
};

// The LibraryTurns of the library lock of `state`, held by `lock`, on the library with `serial`.
class HeldLibraryTurns final : public LibraryTurns {
public:
    HeldLibraryTurns(AppState& state, std::unique_lock<FairMutex>& lock, uint64_t serial)
        : state_(state), lock_(lock), serial_(serial) {}
    bool others_wait() const override;
    bool let_others_in() override;
    bool stop_asked() const override;

private:
    AppState& state_;
    std::unique_lock<FairMutex>& lock_;
    uint64_t serial_;
};

// Runs `f(Library&, LibraryTurns&)` with the library lock held but handed to the commands that
// wait whenever `f` lets them in; NoLibraryOpen when no library is open. `f` returns a Result<T>
// (or Status); so does this.
template <class F>
auto with_library_in_turns(AppState& state, F&& f) -> std::invoke_result_t<F, Library&, LibraryTurns&> {
    std::unique_lock lock(state.library_mutex);
    if (!state.library) return AppError::no_library_open();
    HeldLibraryTurns turns(state, lock, state.library->serial);
    return f(*state.library, turns);
}

}  // namespace tamsorel
