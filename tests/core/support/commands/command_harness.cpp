/*
 * Sends named commands with JSON text through one shared dispatcher. Each reply callback is turned
 * into a future, so tests can wait on commands that answer later. ok and err check success or
 * rejection with gtest expectations and parse the reply.
 */
#include "command_harness.h"

#include "commands/command_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

namespace tamsorel::testing {

const Dispatcher& program_dispatcher() {
    // The function-local static is built once, on first use, and every harness shares it.
    static const Dispatcher dispatcher(command_table());
    return dispatcher;
}

Reply CommandHarness::call(const std::string& name, const std::string& args) {
    // The promise is held by shared_ptr because the callback owns a copy of it. A reply arriving
    // after the timeout still has a live promise to set.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    CommandRequest request{name, Payload{args, false}, [promise](Reply r) { promise->set_value(std::move(r)); }};
    program_dispatcher().handle(app, std::move(request));
    // A reply that takes longer than 120 seconds records a test failure. The caller then gets a
    // failed Reply whose JSON is the string "timeout".
    if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        ADD_FAILURE() << "no reply from " << name;
        return Reply{false, "\"timeout\""};
    }
    return future.get();
}

Json CommandHarness::ok(const std::string& name, const std::string& args) {
    Reply r = call(name, args);
    EXPECT_TRUE(r.ok) << name << " " << args << " failed: " << r.json;
    // Parsing with exceptions off turns invalid reply text into a discarded value instead of
    // throwing.
    return Json::parse(r.json, nullptr, false);
}

Json CommandHarness::err(const std::string& name, const std::string& args) {
    Reply r = call(name, args);
    EXPECT_FALSE(r.ok) << name << " " << args << " succeeded: " << r.json;
    Json j = Json::parse(r.json, nullptr, false);
    EXPECT_TRUE(j.is_object()) << "expected an AppError object, got " << r.json;
    return j;
}

std::string path_args(const std::filesystem::path& path) {
    Json j = Json::object();
    j["path"] = path.string();
    return j.dump();
}

}  // namespace tamsorel::testing
