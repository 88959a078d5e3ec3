// Opening a large library while the refresh after opening runs: the time from library_open to
// the reply of the first items_query (the grid's first page), against the same query on a
// library that is already open with nothing else running. The query is sent 50 ms after the
// open's reply, about when the interface asks for it, so the refresh has begun by then.
//
//   ninja -C <build> bench_open_bench && <build>/bin/bench_open_bench [items] [folder] [runs] [--files]
//
// The library is made on the first run in `folder` (default: a folder in the temporary
// directory named by the item count) and reused afterwards. With --files every item also gets
// its stored file (sparse, of the row's size and time), so the refresh stats real files instead
// of missing ones; that takes a while the first time.

#include "bench_clock.h"
#include "fixture_library.h"
#include "null_host.h"

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/host.h"
#include "app/runtime.h"
#include "thumbnail/jobs/ordered_render.h"
#include "commands/command_table.h"
#include "library/stored_files.h"
#include "repository/item_repository.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace tamsorel;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using bench::median;

double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

Reply call(App& app, const std::string& name, const std::string& args) {
    static const Dispatcher dispatcher(command_table());
    Reply reply;
    dispatcher.dispatch(app, CommandRequest{name, Payload{args, false}, [&](Reply r) { reply = std::move(r); }});
    if (!reply.ok) {
        std::fprintf(stderr, "%s failed: %s\n", name.c_str(), reply.json.c_str());
        std::exit(1);
    }
    return reply;
}

// Gives every item a sparse stored file of its row's size and modification time.
void make_stored_files(Library& lib) {
    auto items = with_connection(lib.db, [](Connection& c) { return list_items(c); });
    if (!items.ok()) std::exit(1);
    for (const Item& it : *items) {
        auto at = stored_item_file(lib.root, it.id, it.trashed_at.has_value(), it.file_name);
        if (!at.ok()) continue;
        const fs::path path = at->full();
        fs::create_directories(path.parent_path());
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::ftruncate(fd, it.size) != 0) std::exit(1);
        struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(it.modified_at), 0}};
        ::futimens(fd, times);
        ::close(fd);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool with_files = std::find(args.begin(), args.end(), "--files") != args.end();
    args.erase(std::remove(args.begin(), args.end(), "--files"), args.end());
    bench::FixtureOptions opt;
    if (!args.empty()) {
        opt.items = std::stoul(args[0]);
        opt.item_tags = opt.items * 3;
    }
    const fs::path root = args.size() > 1 ? fs::path(args[1])
                                          : fs::temp_directory_path() /
                                                ("tamsorel-open-bench-" + std::to_string(opt.items) + ".tamsorel");
    const int runs = args.size() > 2 ? std::max(1, std::stoi(args[2])) : 5;

    if (!fs::exists(root / "tamsorel.json")) {
        std::printf("generating %zu items in %s ...\n", opt.items, root.c_str());
        bench::build_fixture_library(root, opt);
    }
    if (with_files && !fs::exists(root / "files-made")) {
        std::printf("making the stored files ...\n");
        make_stored_files(*bench::open_fixture_library(root).library);
        std::fclose(std::fopen((root / "files-made").c_str(), "w"));
    }

    const fs::path config = fs::temp_directory_path() / ("tamsorel-open-bench-config-" + new_ulid());
    fs::create_directories(config);
    const std::string open_args = Json{{"path", root.string()}}.dump();
    const std::string page_args = R"({"filter":{}})";

    std::vector<double> open_ms, first_page_ms, refresh_ms, alone_ms;
    for (int r = 0; r < runs; ++r) {
        bench::NullHost host(config);
        AppState state;
        Runtime runtime(4);
        ThumbnailWorkers thumbnails;
        App app{host, state, runtime, thumbnails};
        const auto t0 = Clock::now();
        call(app, "library_open", open_args);
        const auto t1 = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        call(app, "items_query", page_args);
        const auto t2 = Clock::now();
        runtime.wait_idle();
        const auto t3 = Clock::now();
        // The reference: the same query again, with the library open and nothing else running.
        call(app, "items_query", page_args);
        const auto t4 = Clock::now();
        open_ms.push_back(ms_between(t0, t1));
        first_page_ms.push_back(ms_between(t0, t2));
        refresh_ms.push_back(ms_between(t0, t3));
        alone_ms.push_back(ms_between(t3, t4));
        std::lock_guard lock(state.library_mutex);
        state.library.reset();
    }
    fs::remove_all(config);

    std::printf("command: %s", argv[0]);
    for (int i = 1; i < argc; ++i) std::printf(" %s", argv[i]);
    std::printf("\nlibrary: %s (%s)\n", root.c_str(), with_files ? "with stored files" : "no stored files");
    std::printf("medians of %d runs:\n", runs);
    std::printf("  library_open reply                     %9.2f ms\n", median(open_ms));
    std::printf("  library_open to the first page reply   %9.2f ms  (the page asked for 50 ms after the open's reply)\n",
                median(first_page_ms));
    std::printf("  library_open to the end of the refresh %9.2f ms\n", median(refresh_ms));
    std::printf("  reference: the page on an idle library %9.2f ms\n", median(alone_ms));
    return 0;
}
