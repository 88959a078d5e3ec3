// An ordinary picture imported one second after six giant ones: how long until its thumbnail is
// announced, with the thumbnail budget serving reservations first come, first served (the
// reference) and as the program does (one that fits goes ahead of a larger one that waits).
// The giants are interlaced PNGs, which are decoded whole: each reserves more than half of the
// budget, so they run one at a time.
//
//   bench_giant_thumbnails_bench [work-folder]
//
// The giant file is written once into the work folder (default: the temporary folder) and
// reused.

#include "bench_clock.h"
#include "null_host.h"
#include "app/dispatcher.h"
#include "app/host.h"
#include "app/runtime.h"
#include "commands/command_table.h"
#include "import/png_writer.h"
#include "library/library.h"
#include "thumbnail/jobs/ordered_render.h"
#include "thumbnail/decoded_image.h"
#include "thumbnail/memory_budget.h"
#include "util/hardware_threads.h"

#include <nlohmann/json.hpp>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace tamsorel;
using bench::Clock;
using bench::seconds_since;

namespace {

constexpr int kGiants = 6;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::exit(1);
}

// An interlaced 8-bit RGB PNG of `side` × `side`, written a row at a time (libpng asks for every
// row once per pass), so making it takes no memory of the picture's size.
void write_interlaced_png(const fs::path& path, uint32_t side) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) fail("cannot write " + path.string());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) fail("libpng");
    if (setjmp(png_jmpbuf(png))) fail("writing the PNG failed");
    png_init_io(png, out);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const int passes = png_set_interlace_handling(png);
    std::vector<png_byte> row(size_t(side) * 3);
    for (int pass = 0; pass < passes; ++pass) {
        for (uint32_t y = 0; y < side; ++y) {
            for (uint32_t x = 0; x < side; ++x) {
                row[size_t(x) * 3] = png_byte(x);
                row[size_t(x) * 3 + 1] = png_byte(y);
                row[size_t(x) * 3 + 2] = png_byte((x + y) / 64);
            }
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
}

// Notes when each item's thumbnail is announced.
class ReadyHost final : public bench::NullHost {
public:
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        if (event != "thumbnail:ready") return;
        std::lock_guard lock(mutex_);
        ready_[payload["itemId"].get<std::string>()] = Clock::now();
        changed_.notify_all();
    }
    Clock::time_point wait_ready(const std::string& id) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ready_.count(id) > 0; });
        return ready_[id];
    }
    size_t ready_count() {
        std::lock_guard lock(mutex_);
        return ready_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Clock::time_point> ready_;
};

// items_import of `paths`; the reply's items.
nlohmann::json import_paths(const Dispatcher& dispatcher, App& app, const std::vector<fs::path>& paths) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& p : paths) list.push_back(p.string());
    std::promise<Reply> reply;
    dispatcher.handle(app, CommandRequest{"items_import", Payload{nlohmann::json{{"paths", list}}.dump(), false},
                                          [&](Reply r) { reply.set_value(std::move(r)); }});
    const Reply r = reply.get_future().get();
    if (!r.ok) fail("items_import failed: " + r.json);
    auto report = nlohmann::json::parse(r.json);
    if (report["imported"].size() != paths.size()) fail("not every file was imported: " + r.json);
    return report["imported"];
}

struct Figures {
    double small_seconds = 0;   // from the small import's start to its thumbnail
    double giants_seconds = 0;  // from the giants' import to the last thumbnail
};

Figures run(const fs::path& work, const std::vector<fs::path>& giants, const fs::path& small,
            MemoryBudget::Clock::duration patience) {
    const fs::path root = work / "library.tamsorel";
    fs::remove_all(root);
    auto lib = create_library(root);
    if (!lib.ok()) fail("creating the library: " + lib.error().message());
    ReadyHost host;
    AppState state;
    state.library = std::move(lib).value();
    Runtime runtime;
    ThumbnailWorkers thumbnails(hardware_threads(), default_thumbnail_budget_bytes(), patience);
    App app{host, state, runtime, thumbnails};
    const Dispatcher dispatcher(command_table());

    const auto started = Clock::now();
    import_paths(dispatcher, app, giants);
    std::this_thread::sleep_until(started + std::chrono::seconds(1));
    const auto small_started = Clock::now();
    const std::string id = import_paths(dispatcher, app, {small})[0]["id"].get<std::string>();
    Figures f;
    f.small_seconds = std::chrono::duration<double>(host.wait_ready(id) - small_started).count();
    runtime.wait_idle();
    f.giants_seconds = seconds_since(started);
    if (host.ready_count() != giants.size() + 1) fail("not every thumbnail was made");
    std::lock_guard lock(state.library_mutex);
    state.library.reset();
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "tamsorel-giant-bench";
    fs::create_directories(work / "source");
    const uint64_t budget = default_thumbnail_budget_bytes();
    // As large as the decode limit lets a whole picture be: with its rows and the resize beside
    // it, more than half of a 1 GiB budget, so the giants run one at a time.
    const double whole = std::min(0.55 * double(budget), double(kDecodeLimitBytes));
    const auto side = uint32_t(std::floor(std::sqrt(whole / 3.0)));
    const fs::path giant = work / ("giant-" + std::to_string(side) + ".png");
    if (!fs::exists(giant)) write_interlaced_png(giant, side);
    std::vector<fs::path> giants;
    for (int i = 0; i < kGiants; ++i) {
        giants.push_back(work / "source" / ("giant-" + std::to_string(i) + ".png"));
        fs::copy_file(giant, giants.back(), fs::copy_options::overwrite_existing);
        // A byte after the end chunk, which decoders do not read, makes each file one of its own
        // to the import.
        std::ofstream(giants.back(), std::ios::binary | std::ios::app).put(char('0' + i));
    }
    const fs::path small = work / "source" / "small.png";
    std::vector<uint8_t> pixels(20 * 20 * 4, 200);
    if (const std::string why = import::write_png_file(small, 20, 20, pixels.data()); !why.empty()) fail(why);

    std::printf("command: %s %s\n", argv[0], work.c_str());
    std::printf("%d interlaced PNGs of %u x %u (%ju bytes each), then a 20 x 20 PNG one second later; budget %ju MiB, "
                "%zu thumbnail workers\n",
                kGiants, side, side, uintmax_t(fs::file_size(giant)), uintmax_t(budget >> 20), hardware_threads());
    const Figures fifo = run(work, giants, small, MemoryBudget::Clock::duration::zero());
    std::printf("first come, first served (reference): small thumbnail after %.2f s, all after %.2f s\n",
                fifo.small_seconds, fifo.giants_seconds);
    const Figures now = run(work, giants, small, MemoryBudget::kDefaultPatience);
    std::printf("one that fits goes ahead (the program): small thumbnail after %.2f s, all after %.2f s\n",
                now.small_seconds, now.giants_seconds);
    return 0;
}
