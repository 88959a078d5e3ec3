// The program's own threads carry names, as debuggers and `top -H` show them.

#include "app/command_thread.h"
#include "app/dispatcher.h"
#include "app/runtime.h"
#include "app_harness.h"
#include "process_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace tamsorel {
namespace {

TEST(ThreadNames, TheRuntimePoolAndTheCommandThreadAreNamed) {
    testing::AppHarness h;  // its own runtime has pool threads too: counted from a fresh one
    const auto before = testing::thread_names_starting("tam-pool-").size();
    {
        Runtime runtime(3);
        const auto names = testing::thread_names_starting("tam-pool-");
        EXPECT_EQ(names.size(), before + 3);
        for (const char* name : {"tam-pool-0", "tam-pool-1", "tam-pool-2"}) {
            EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
        }
    }
    const std::vector<CommandSpec> none;
    const Dispatcher dispatcher(none);
    const CommandThread commands(h.app, dispatcher);
    // The thread names itself as it starts.
    while (testing::thread_names_starting("tam-command").empty()) std::this_thread::yield();
    EXPECT_EQ(testing::thread_names_starting("tam-command"), std::vector<std::string>{"tam-command"});
}

}  // namespace
}  // namespace tamsorel
