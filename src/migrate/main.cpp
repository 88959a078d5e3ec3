// tamsorel-migrate <Eagle library folder> <target library folder>

#include "migrate/migration.h"

#include <iostream>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return tamsorel::migrate::run_migration(args, std::cout, std::cerr);
}
