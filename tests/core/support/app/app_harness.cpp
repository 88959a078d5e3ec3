/*
 * Builds the harness's pieces around temporary folders and guards each swap of the open library
 * with the state's library mutex. Teardown waits for background work before it releases the
 * library.
 */
#include "app_harness.h"

#include "library_builder.h"

#include <gtest/gtest.h>

#include <mutex>

namespace tamsorel::testing {

// Members are set up in header order, so dir exists before host takes paths inside it. The folders
// themselves are only created in the body.
AppHarness::AppHarness() : host(dir / "config", dir / "logs"), runtime(4), app{host, state, runtime, thumbnails} {
    std::filesystem::create_directories(dir / "config");
    std::filesystem::create_directories(dir / "logs");
}

AppHarness::~AppHarness() {
    // Waiting comes first so that no running task loses the library while it works.
    runtime.wait_idle();
    close_library();
}

Library& AppHarness::library() {
    EXPECT_TRUE(state.library) << "no library is open";
    return *state.library;
}

void AppHarness::close_library() {
    std::lock_guard lock(state.library_mutex);
    state.library.reset();
}

std::filesystem::path install_test_library(AppHarness& harness, std::string_view name) {
    const std::filesystem::path root = harness.dir / std::string(name);
    // The library is built before the lock is taken, so creating it never holds the mutex.
    auto lib = create_test_library(root);
    std::lock_guard lock(harness.state.library_mutex);
    harness.state.library = std::move(lib);
    return root;
}

}  // namespace tamsorel::testing
