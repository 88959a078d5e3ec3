#pragma once
// The program's commands called by name with JSON text, as the window calls them.

#include "app/dispatcher.h"

#include "app_harness.h"

#include <filesystem>
#include <string>

namespace tamsorel::testing {

// The dispatcher of the program's command table.
const Dispatcher& program_dispatcher();

class CommandHarness : public AppHarness {
public:
    // Calls `name` with the JSON text `args` and waits for its reply (async commands included).
    Reply call(const std::string& name, const std::string& args = "{}");
    // Like call, but expects success and returns the parsed result (fails the test otherwise).
    Json ok(const std::string& name, const std::string& args = "{}");
    // Expects a rejection with an AppError object and returns it ({"code","message"}).
    Json err(const std::string& name, const std::string& args = "{}");
};

// JSON text of {"path": path}.
std::string path_args(const std::filesystem::path& path);

}  // namespace tamsorel::testing
