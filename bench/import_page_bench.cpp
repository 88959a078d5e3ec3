// The grid's page while an import runs: items_page posted to the command thread 0.3 s into an
// import of 3 000 files (the import taking turns with the commands that wait for the library),
// beside the same call on the idle library. Each figure is the median of five: five imports,
// each into a library of its own, and five calls at rest.
//
//   bench_import_page_bench [work-folder]   (default: a new folder under $TMPDIR or /tmp,
//                                            removed at the end)

#include "bench_app.h"
#include "bench_clock.h"
#include "app/command_thread.h"
#include "library/library.h"
#include "util/hardware_threads.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using tamsorel::bench::Clock;
using tamsorel::bench::median;
using tamsorel::bench::ms_since;
using namespace tamsorel;

namespace {

constexpr int kFiles = 3000;
constexpr int kRuns = 5;
constexpr auto kIntoImport = std::chrono::milliseconds(300);
const std::string kPageArgs = R"({"filter":{},"limit":100,"offset":0})";

// Text files of a few kilobytes, each of its own content (none is a duplicate of another).
std::vector<fs::path> make_sources(const fs::path& dir) {
    fs::create_directories(dir);
    std::vector<fs::path> paths;
    for (int i = 0; i < kFiles; ++i) {
        paths.push_back(dir / ("note-" + std::to_string(i) + ".txt"));
        std::ofstream out(paths.back());
        for (int line = 0; line < 40; ++line) out << "note " << i << " line " << line << " of some words to index\n";
    }
    return paths;
}

std::unique_ptr<Library> new_library(const fs::path& root) {
    auto made = create_library(root);
    if (!made.ok()) {
        std::fprintf(stderr, "cannot create %s: %s\n", root.c_str(), app_error_message(made.error()).c_str());
        std::exit(1);
    }
    return std::move(made).value();
}

// Posts items_page to the command thread; its answer's time in milliseconds.
double page_ms(CommandThread& thread) {
    std::promise<Reply> reply;
    const auto sent = Clock::now();
    thread.post(CommandRequest{"items_page", Payload{kPageArgs, false}, [&](Reply r) { reply.set_value(std::move(r)); }});
    const Reply r = reply.get_future().get();
    const double ms = ms_since(sent);
    if (!r.ok) std::fprintf(stderr, "items_page failed: %s\n", r.json.c_str());
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path work = argc > 1 ? fs::path(argv[1])
                                   : fs::temp_directory_path() / ("tamsorel-import-page-" + std::to_string(::getpid()));
    const std::vector<fs::path> sources = make_sources(work / "sources");
    Json list = Json::array();
    for (const auto& p : sources) list.push_back(p.string());
    const std::string import_args = "{\"paths\":" + list.dump() + "}";

    bench::BenchApp core(static_cast<unsigned>(std::max<std::size_t>(8, 2 * hardware_threads())), work);
    AppState& state = core.state;
    App& app = core.app;
    const Dispatcher& dispatcher = core.dispatcher;
    CommandThread thread(app, dispatcher);

    std::vector<double> during, at_rest, import_s;
    for (int run = 0; run < kRuns; ++run) {
        {
            std::lock_guard lock(state.library_mutex);
            state.library = new_library(work / ("run-" + std::to_string(run) + ".tamsorel"));
        }
        std::promise<Reply> imported;
        const auto started = Clock::now();
        dispatcher.handle(app, CommandRequest{"items_import", Payload{import_args, false},
                                              [&](Reply r) { imported.set_value(std::move(r)); }});
        std::this_thread::sleep_for(kIntoImport);
        during.push_back(page_ms(thread));
        const Reply done = imported.get_future().get();
        import_s.push_back(ms_since(started) / 1000);
        if (!done.ok) std::fprintf(stderr, "items_import failed: %s\n", done.json.c_str());
        core.runtime.wait_idle();  // the import's thumbnails (none for text) and the like
        at_rest.push_back(page_ms(thread));
    }
    {
        std::lock_guard lock(state.library_mutex);
        state.library.reset();  // closed before its folder is removed below
    }
    std::printf("items_page during an import of %d files (sent %lld ms in): median %.1f ms of %d\n", kFiles,
                static_cast<long long>(kIntoImport.count()), median(during), kRuns);
    std::printf("items_page at rest (%d items):                       median %.1f ms of %d\n", kFiles,
                median(at_rest), kRuns);
    std::printf("import of %d files:                                   median %.2f s of %d\n", kFiles, median(import_s),
                kRuns);
    std::printf("command: %s %s\n", argv[0], work.c_str());
    if (argc <= 1) fs::remove_all(work);
    return 0;
}
