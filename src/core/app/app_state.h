#pragma once
// The process-wide state: the open library and the items handed to other programs.

#include "error/result.h"
#include "library/library.h"
#include "util/fair_mutex.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_set>

namespace tamsorel {

class Host;
class Runtime;
struct ThumbnailWorkers;

struct AppState {
    // Lock order: `library_mutex` before the open library's database lock, never the reverse;
    // `opened_externally_mutex` is never taken while `library_mutex` is held. The library lock is
    // handed on in order of asking, so background work that takes it in short steps lets every
    // command that asked meanwhile run before its next step.
    FairMutex library_mutex;
    // Of the threads waiting for `library_mutex`, those of long work in steps (library_steps.h):
    // an import that takes turns lets the commands in, not them (each turn costs it a commit).
    std::atomic<std::size_t> stepped_waiters{0};
    std::unique_ptr<Library> library;  // empty: no library open

    std::mutex opened_externally_mutex;
    std::unordered_set<std::string> opened_externally;

    // Set once when the program ends (its window closed, SIGTERM, SIGINT), never cleared: a
    // download under way is cancelled, an import stops after the file under way with what it
    // recorded kept, stepped work on the library ends at its next step and thumbnail runners
    // start no further picture, so the library is released within the close's bound.
    std::atomic<bool> stopping{false};
};

// The application handle that commands and background tasks receive.
struct App {
    Host& host;
    AppState& state;
    Runtime& runtime;
    ThumbnailWorkers& thumbnails;  // the threads that make thumbnail pictures, and their budget
};

// Runs `f(Library&)` with the library lock held; NoLibraryOpen when no library is open.
// `f` returns a Result<T> (or Status); so does this.
template <class F>
auto with_library(AppState& state, F&& f) -> std::invoke_result_t<F, Library&> {
    std::lock_guard lock(state.library_mutex);
    if (!state.library) return AppError::no_library_open();
    return f(*state.library);
}

}  // namespace tamsorel
