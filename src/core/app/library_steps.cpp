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
        std::lock_guard lock(state.library_mutex);
        if (!state.library || state.library->serial != serial) return false;
        step(*state.library);
        return true;
    };
}

bool HeldLibraryTurns::others_wait() const { return state_.library_mutex.waiting() > 0; }

bool HeldLibraryTurns::stop_asked() const { return state_.stopping.load(); }

bool HeldLibraryTurns::let_others_in() {
    // The lock is handed on in order of asking: taken again, it comes after every waiter.
    lock_.unlock();
    lock_.lock();
    return state_.library && state_.library->serial == serial_;
}

}  // namespace tamsorel
