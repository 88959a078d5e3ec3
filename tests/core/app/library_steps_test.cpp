// Stepped work on the open library runs a step only while that library is open and the program
// is not ending; a held import is asked to stop once the program ends.

#include "app/library_steps.h"

#include "app_harness.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>

namespace tamsorel::testing {
namespace {

TEST(LibrarySteps, AStepRunsOnlyInItsLibraryWhileTheProgramGoesOn) {
    struct Case {
        const char* what;
        void (*then)(AppHarness&);
        bool runs;
    };
    const Case cases[] = {
        {"the same library", [](AppHarness&) {}, true},
        {"the library closed", [](AppHarness& h) { h.close_library(); }, false},
        {"another library opened", [](AppHarness& h) { install_test_library(h, "other.tamsorel"); }, false},
        {"the program ending", [](AppHarness& h) { h.state.stopping = true; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppHarness h;
        install_test_library(h);
        const std::optional<uint64_t> serial = open_library_serial(h.state);
        ASSERT_TRUE(serial);
        const LibraryStep locked = steps_in_library(h.state, *serial);
        c.then(h);
        bool ran = false;
        EXPECT_EQ(locked([&](Library&) { ran = true; }), c.runs);
        EXPECT_EQ(ran, c.runs);

        std::unique_lock lock(h.state.library_mutex);
        if (!h.state.library) continue;
        HeldLibraryTurns turns(h.state, lock, h.state.library->serial);
        EXPECT_EQ(turns.stop_asked(), h.state.stopping.load());
    }
}

}  // namespace
}  // namespace tamsorel::testing
