// The integrity check of a large library while the interface goes on using it: library_check
// runs, and every 250 ms an items_query (the grid's first page) is sent, as a user scrolling or
// searching meanwhile would; each one's time to its reply, against the same query on the idle
// library (the reference).
//
//   ninja -C <build> bench_check_bench && <build>/bin/bench_check_bench [items] [folder]
//
// The library is bench_store_bench's (made on the first run in `folder`, default a folder in
// the temporary directory named by the item count, and reused): its items have no stored files,
// so the check reports every one as missing and rebuilds the full-text index with empty bodies.

#include "fixture_library.h"
#include "null_host.h"

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/host.h"
#include "app/runtime.h"
#include "thumbnail/jobs/ordered_render.h"
#include "commands/command_table.h"
#include "util/ulid.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace tamsorel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const Dispatcher& dispatcher() {
    static const Dispatcher d(command_table());
    return d;
}

// A synchronous command, run here as the command thread would run it.
double timed_call(App& app, const std::string& name, const std::string& args) {
    const auto t = Clock::now();
    Reply reply;
    dispatcher().dispatch(app, CommandRequest{name, Payload{args, false}, [&](Reply r) { reply = std::move(r); }});
    if (!reply.ok) {
        std::fprintf(stderr, "%s failed: %s\n", name.c_str(), reply.json.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double at(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    const bench::FixtureOptions opt = bench::fixture_options_from(argc, argv);
    const fs::path root = argc > 2 ? fs::path(argv[2])
                                   : fs::temp_directory_path() /
                                         ("tamsorel-check-bench-" + std::to_string(opt.items) + ".tamsorel");
    if (!fs::exists(root / "tamsorel.json")) {
        std::printf("generating %zu items in %s ...\n", opt.items, root.c_str());
        bench::build_fixture_library(root, opt);
    }

    const fs::path config = fs::temp_directory_path() / ("tamsorel-check-bench-config-" + new_ulid());
    fs::create_directories(config);
    bench::NullHost host(config);
    AppState state;
    Runtime runtime(4);
    ThumbnailWorkers thumbnails;
    App app{host, state, runtime, thumbnails};
    const std::string page_args = R"({"filter":{}})";
    timed_call(app, "library_open", Json{{"path", root.string()}}.dump());
    runtime.wait_idle();  // the refresh after opening

    std::vector<double> alone;
    for (int i = 0; i < 7; ++i) alone.push_back(timed_call(app, "items_query", page_args));

    std::promise<Reply> replied;
    auto reply = replied.get_future();
    const auto started = Clock::now();
    dispatcher().dispatch(app, CommandRequest{"library_check", Payload{"{}", false},
                                              [&](Reply r) { replied.set_value(std::move(r)); }});
    std::vector<double> during;
    while (reply.wait_for(std::chrono::milliseconds(250)) != std::future_status::ready) {
        during.push_back(timed_call(app, "items_query", page_args));
    }
    const double check_s = std::chrono::duration<double>(Clock::now() - started).count();
    const Reply report = reply.get();
    if (!report.ok) {
        std::fprintf(stderr, "library_check failed: %s\n", report.json.c_str());
        return 1;
    }
    const Json parsed = Json::parse(report.json);
    runtime.wait_idle();
    {
        std::lock_guard lock(state.library_mutex);
        state.library.reset();
    }
    fs::remove_all(config);

    std::printf("command: %s", argv[0]);
    for (int i = 1; i < argc; ++i) std::printf(" %s", argv[i]);
    std::printf("\nlibrary: %s\n", root.c_str());
    std::printf("library_check: %.1f s (missing %zu, ftsRebuilt %s, refreshed %s)\n", check_s,
                parsed["missing"].size(), parsed["ftsRebuilt"].dump().c_str(), parsed["refreshed"].dump().c_str());
    if (during.empty()) {
        std::printf("no items_query was sent during the check\n");
        return 0;
    }
    std::printf("items_query during the check, %zu sent: median %.1f ms, p95 %.1f ms, max %.1f ms\n", during.size(),
                at(during, 0.5), at(during, 0.95), at(during, 1.0));
    std::printf("  reference: the same query on the idle library, median of %zu: %.1f ms\n", alone.size(),
                at(alone, 0.5));
    return 0;
}
