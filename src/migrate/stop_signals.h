#pragma once
// SIGINT and SIGTERM ask the migration to stop: the run ends after the item under way, with its
// batch committed, instead of being cut off between a batch's copies and its commit. A second
// signal of either kind ends the process at once, as without this (what that leaves is cleared at
// the next open of the library or the next migration into it).

#include <csignal>

namespace tamsorel::migrate {

class StopSignals {
public:
    StopSignals();   // catches both signals from now on
    ~StopSignals();  // and lets them act as before again
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The signal received, or 0.
    static int received();

private:
    struct sigaction old_int_ {};
    struct sigaction old_term_ {};
};

}  // namespace tamsorel::migrate
