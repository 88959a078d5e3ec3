#include "app/library_steps.h"

namespace tamsorel {

std::optional<uint64_t> open_library_serial(AppState& state) {
    std::lock_guard lock(state.library_mutex);
    if (!state.library) return std::nullopt;
    return state.library->serial;
}

LibraryStep steps_in_library(AppState& state, uint64_t serial) {
    return [&state, serial](const std::function<void(Library&)>& step) {
        if (state.stopping.load()) return false;
        std::unique_lock lock(state.library_mutex, std::defer_lock);
        ++state.stepped_waiters;
        lock.lock();
        --state.stepped_waiters;
        if (!state.library || state.library->serial != serial) return false;
        step(*state.library);
        return true;
    };
}

bool HeldLibraryTurns::others_wait() const {
    // Work in steps waits for the import's end, or for a turn it gives a command: were it let in
    // for every step, the refresh after an opening would cost the import a commit per file.
    return state_.library_mutex.waiting() > state_.stepped_waiters.load();
}

bool HeldLibraryTurns::stop_asked() const { return state_.stopping.load(); }

bool HeldLibraryTurns::let_others_in() {
    // The lock is handed on in order of asking: taken again, it comes after every waiter.
    lock_.unlock();
    lock_.lock();
    return state_.library && state_.library->serial == serial_;
}

}  // namespace tamsorel
