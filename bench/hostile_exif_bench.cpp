// Pictures whose EXIF blocks declare far more than they hold, imported and then read as the
// inspector reads their camera: how far the program's memory rises for each, against 64 MiB, and
// how long a `tags_list` sent again and again meanwhile waits for its reply (the longest wait,
// against the same call on the idle library). Each scenario runs in a fresh process of this
// program, whose peak is reset before each step.
//
//   bench_hostile_exif_bench [work-folder]
//
// The pictures: a 1 × 1 TIFF whose first directory names Make 16 000 times, each entry at one
// 64 KiB value (258 KB); a 40 × 30 PNG and a 40 × 30 WebP whose EXIF block's four directories
// hold 100 entries each, all at one shared 3.5 MB value.

#include "bench_app.h"
#include "bench_child.h"
#include "exif_fixtures.h"
#include "hostile_exif.h"
#include "shell_tools.h"
#include "library/library.h"
#include "util/hardware_threads.h"

#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace tamsorel;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::exit(1);
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Sends `tags_list` over and over while `busy` runs on another thread: the longest wait for a
// reply, and how many were sent.
struct Waits {
    double longest_ms = 0;
    int sent = 0;
};
template <class F>
Waits tags_list_while(bench::BenchApp& b, F&& busy) {
    std::atomic<bool> done = false;
    std::thread worker([&] {
        busy();
        done = true;
    });
    Waits w;
    while (!done) {
        const auto t = Clock::now();
        if (!b.send("tags_list", "{}").ok) fail("tags_list failed");
        w.longest_ms = std::max(w.longest_ms, ms_since(t));
        ++w.sent;
    }
    worker.join();
    return w;
}

void run_scenario(const fs::path& work, const std::string& name, const fs::path& picture) {
    const fs::path root = work / ("library-" + name + ".tamsorel");
    bench::BenchApp b(default_runtime_threads(), work);
    if (const std::string why = bench::open_fresh_library(b, root); !why.empty()) fail("creating the library: " + why);
    auto idle = Clock::now();
    if (!b.send("tags_list", "{}").ok) fail("tags_list failed");
    const double idle_ms = ms_since(idle);

    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
    long before = bench::own_status_kib("VmRSS:");
    std::string id;
    const auto t_import = Clock::now();
    const Waits during_import = tags_list_while(b, [&] {
        std::promise<Reply> reply;
        const nlohmann::json args{{"paths", nlohmann::json::array({picture.string()})}};
        b.dispatcher.handle(b.app, CommandRequest{"items_import", Payload{args.dump(), false},
                                                  [&](Reply r) { reply.set_value(std::move(r)); }});
        const Reply r = reply.get_future().get();
        if (!r.ok) fail("items_import failed: " + r.json);
        const auto json = nlohmann::json::parse(r.json);
        if (json["imported"].size() != 1) fail("not imported: " + r.json);
        id = json["imported"][0]["id"];
        b.runtime.wait_idle();  // its thumbnail too
    });
    const double import_ms = ms_since(t_import);
    const long import_rise = bench::own_status_kib("VmHWM:") - before;

    std::ofstream("/proc/self/clear_refs") << "5";
    before = bench::own_status_kib("VmRSS:");
    std::string camera;
    const Waits during_exif = tags_list_while(b, [&] {
        const Reply r = b.send("item_exif", nlohmann::json{{"id", id}}.dump());
        if (!r.ok) fail("item_exif failed: " + r.json);
        camera = r.json;
    });
    const long exif_rise = bench::own_status_kib("VmHWM:") - before;

    std::printf("%-40s import and thumbnail %.0f ms, peak +%ld MiB (%s 64 MiB); tags_list meanwhile: longest %.1f ms of %d\n",
                name.c_str(), import_ms, import_rise / 1024, import_rise < 64 * 1024 ? "within" : "OVER",
                during_import.longest_ms, during_import.sent);
    std::printf("%-40s item_exif %s, peak +%ld MiB (%s 64 MiB); tags_list meanwhile: longest %.1f ms of %d; alone %.1f ms\n",
                "", camera.c_str(), exif_rise / 1024, exif_rise < 64 * 1024 ? "within" : "OVER", during_exif.longest_ms,
                during_exif.sent, idle_ms);
    std::fflush(stdout);
    fs::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto scenario = bench::scenario_of(argc, argv)) {
        const auto& [work, which, dir] = *scenario;
        const fs::path picture = dir / ("hostile." + which);
        std::ofstream out(picture, std::ios::binary);
        if (which == "tiff") {
            out << testing::tiff_naming_make(16000, 64 * 1024);
        } else {
            std::string block;
            for (const auto& b : testing::hostile_exif_blocks(3'500'000)) {
                if (b.name == "one value shared by four directories") block = b.block;
            }
            if (which == "png") {
                const std::string png = testing::png_with_chunks(testing::make_png(dir, 40, 30), testing::png_chunk("eXIf", block));
                out << png;
            } else {
                if (std::system(("convert -size 40x30 xc:red '" + (dir / "plain.webp").string() + "'").c_str()) != 0) {
                    fail("convert failed");
                }
                std::ifstream in(dir / "plain.webp", std::ios::binary);
                const std::string webp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                out << testing::webp_with_exif(webp, 40, 30, block);
            }
        }
        out.close();
        run_scenario(work, which + " (" + std::to_string(fs::file_size(picture)) + " bytes)", picture);
        fs::remove_all(dir);
        return 0;
    }
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "tamsorel-hostile-exif-bench";
    fs::create_directories(work);
    std::printf("command: %s %s\n", argv[0], work.c_str());
    std::printf("each scenario in a fresh process; %zu usable processors\n", usable_processors());
    std::fflush(stdout);
    if (const char* failed = bench::run_each_scenario(argv[0], work, {"tiff", "png", "webp"})) {
        fail(std::string("scenario ") + failed + " failed");
    }
    return 0;
}
