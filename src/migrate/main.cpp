// tamsorel-migrate <Eagle library folder> <target library folder>

#include "migrate/migration.h"
#include "migrate/stop_signals.h"

#include <iostream>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    // Both signals are caught while signals lives, so the run's stop check sees them, and the old
    // handlers return after main's result is computed.
    tamsorel::migrate::StopSignals signals;
    return tamsorel::migrate::run_migration(args, std::cout, std::cerr, &tamsorel::migrate::StopSignals::received);
}
