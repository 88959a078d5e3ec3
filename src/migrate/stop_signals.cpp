#include "migrate/stop_signals.h"

namespace tamsorel::migrate {
namespace {

volatile std::sig_atomic_t g_received = 0;

void act_by_default(int sig) {
    struct sigaction act {};
    act.sa_handler = SIG_DFL;
    sigemptyset(&act.sa_mask);
    sigaction(sig, &act, nullptr);
}

extern "C" void note_signal(int sig) {
    g_received = sig;
    // The next one ends the process (sigaction may be called in a handler).
    act_by_default(SIGINT);
    act_by_default(SIGTERM);
}

// Catches `sig`, unless it was ignored when the program started (run in the background by a
// shell that wants it so): it stays ignored then.
void catch_signal(int sig, struct sigaction& old) {
    struct sigaction act {};
    act.sa_handler = note_signal;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;  // calls under way (a copy, a read) go on
    sigaction(sig, &act, &old);
    if (old.sa_handler == SIG_IGN) sigaction(sig, &old, nullptr);
}

}  // namespace

StopSignals::StopSignals() {
    catch_signal(SIGINT, old_int_);
    catch_signal(SIGTERM, old_term_);
}

StopSignals::~StopSignals() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
}

int StopSignals::received() { return g_received; }

}  // namespace tamsorel::migrate
