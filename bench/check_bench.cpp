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
#include "services/library_content/integrity.h"
#include "util/ulid.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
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

    // Twice: the first check finds the index wrong for every text item (their stored files are
    // absent, so their entries lose their bodies), the second finds nothing wrong.
    struct Run {
        double seconds = 0;
        Json report;
        std::vector<double> during;
    };
    std::vector<Run> checks;
    for (int round = 0; round < 2; ++round) {
        Run run;
        std::promise<Reply> replied;
        auto reply = replied.get_future();
        const auto started = Clock::now();
        dispatcher().dispatch(app, CommandRequest{"library_check", Payload{"{}", false},
                                                  [&](Reply r) { replied.set_value(std::move(r)); }});
        while (reply.wait_for(std::chrono::milliseconds(250)) != std::future_status::ready) {
            run.during.push_back(timed_call(app, "items_query", page_args));
        }
        run.seconds = std::chrono::duration<double>(Clock::now() - started).count();
        const Reply report = reply.get();
        if (!report.ok) {
            std::fprintf(stderr, "library_check failed: %s\n", report.json.c_str());
            return 1;
        }
        run.report = Json::parse(report.json);
        runtime.wait_idle();
        checks.push_back(std::move(run));
    }

    // The check once more with every step it takes under the lock timed (nothing else runs).
    std::vector<double> steps;
    double check_s = 0;
    {
        std::lock_guard lock(state.library_mutex);
        Library& library = *state.library;
        const LibraryStep timed_step = [&](const std::function<void(Library&)>& step) {
            const auto t = Clock::now();
            step(library);
            steps.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
            return true;
        };
        const auto t = Clock::now();
        if (!check_integrity_in_steps(timed_step).ok()) {
            std::fprintf(stderr, "the timed check failed\n");
            return 1;
        }
        check_s = std::chrono::duration<double>(Clock::now() - t).count();
    }
    {
        std::lock_guard lock(state.library_mutex);
        state.library.reset();
    }
    fs::remove_all(config);

    std::printf("command: %s", argv[0]);
    for (int i = 1; i < argc; ++i) std::printf(" %s", argv[i]);
    std::printf("\nlibrary: %s\n", root.c_str());
    for (std::size_t i = 0; i < checks.size(); ++i) {
        const Run& run = checks[i];
        std::printf("library_check %s: %.1f s (target 141 s; missing %zu, ftsRebuilt %s, refreshed %s)\n",
                    i == 0 ? "first" : "again", run.seconds, run.report["missing"].size(),
                    run.report["ftsRebuilt"].dump().c_str(), run.report["refreshed"].dump().c_str());
        if (run.during.empty()) {
            std::printf("  no items_query was sent during the check\n");
            continue;
        }
        std::printf("  items_query during it, %zu sent: median %.1f ms, p95 %.1f ms (target 200), max %.1f ms (target 1000)\n",
                    run.during.size(), at(run.during, 0.5), at(run.during, 0.95), at(run.during, 1.0));
    }
    std::printf("  reference: the same query on the idle library, median of %zu: %.1f ms\n", alone.size(),
                at(alone, 0.5));
    double locked = 0;
    std::size_t over = 0;
    for (double ms : steps) {
        locked += ms;
        if (ms > 50) ++over;
    }
    std::printf("the check alone, its steps timed: %.1f s, %zu steps holding the library %.1f s in all, the longest %.1f ms,"
                " %zu over 50 ms (target 0); the rest (%.1f s) looks at files with no lock held\n",
                check_s, steps.size(), locked / 1000, steps.empty() ? 0.0 : at(steps, 1.0), over, check_s - locked / 1000);
    return 0;
}
