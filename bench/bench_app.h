#pragma once
// The program's core without a window, for benchmarks that send commands through the
// dispatcher as the window does: a host whose events go nowhere, the state, the runtime, the
// thumbnail workers and the command table. `send` returns the reply; every command runs on the
// calling thread (the benchmarks call the dispatcher directly), so the reply is there when it
// returns. The library, when one was opened, is closed first on the way out.

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/runtime.h"
#include "commands/command_table.h"
#include "library/library.h"
#include "null_host.h"
#include "thumbnail/jobs/ordered_render.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>

namespace tamsorel::bench {

struct BenchApp {
    explicit BenchApp(unsigned runtime_threads = 1,
                      std::filesystem::path folder = std::filesystem::temp_directory_path())
        : host(std::move(folder)), runtime(runtime_threads) {}
    ~BenchApp() {
        std::lock_guard lock(state.library_mutex);
        state.library.reset();
    }
    BenchApp(const BenchApp&) = delete;
    BenchApp& operator=(const BenchApp&) = delete;

    Reply send(const char* name, Payload payload) {
        Reply reply;
        dispatcher.dispatch(app, CommandRequest{name, std::move(payload), [&](Reply r) { reply = std::move(r); }});
        return reply;
    }
    Reply send(const char* name, std::string args) { return send(name, Payload{std::move(args), false}); }

    NullHost host;
    AppState state;
    Runtime runtime;
    ThumbnailWorkers thumbnails;
    App app{host, state, runtime, thumbnails};
    const Dispatcher dispatcher{command_table()};
};

// Makes a new library at `root` (whatever was there removed first) the app's open one; the
// error's text, or empty.
inline std::string open_fresh_library(BenchApp& b, const std::filesystem::path& root) {
    std::filesystem::remove_all(root);
    auto lib = create_library(root);
    if (!lib.ok()) return lib.error().message();
    std::lock_guard lock(b.state.library_mutex);
    b.state.library = std::move(lib).value();
    return {};
}

}  // namespace tamsorel::bench
