// Ordinary pictures imported one second after giant ones: how long until their thumbnails are
// announced.
//
// First, one 20 × 20 PNG after six interlaced PNGs, which are decoded whole: each reserves more
// than half of the budget, so they run one at a time. The budget serves reservations first
// come, first served (the reference) and as the program does (one that fits goes ahead of a
// larger one that waits).
//
// Then twelve ordinary pictures (1600 × 1200 PNGs) after eight big lossless WebPs (13 000 ×
// 13 000, seconds of decoding each, in a small reservation), against the same twelve imported
// alone (the reference): the median and the longest wait of the twelve. Run it on two cores to
// see the workers held: `taskset -c 0,1 bench_giant_thumbnails_bench`.
//
//   bench_giant_thumbnails_bench [work-folder] [--pngs | --webps]
//
// `--pngs` or `--webps` runs only the first or the second.
// The giant files are written once into the work folder (default: the temporary folder) and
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

// A lossless WebP of `side` × `side` pixels written bit by bit: every pixel a literal whose green
// is one of two values, by a pseudo-random bit, so it takes a bit of its own and the decoder reads
// it as it reads a noisy picture; red, blue and alpha fixed. Every code is in the format's simple
// form.
void write_noisy_lossless_webp(const fs::path& path, uint32_t side) {
    std::string stream;
    uint64_t acc = 0;
    int count = 0;
    auto bits = [&](uint32_t value, int n) {
        acc |= uint64_t(value) << count;
        count += n;
        while (count >= 8) {
            stream += char(acc & 0xff);
            acc >>= 8;
            count -= 8;
        }
    };
    auto one_symbol = [&](uint32_t symbol) { bits(1, 1), bits(0, 1), bits(1, 1), bits(symbol, 8); };
    bits(0x2f, 8), bits(side - 1, 14), bits(side - 1, 14), bits(0, 1), bits(0, 3);
    bits(0, 1);  // no transform
    bits(0, 1);  // no colour cache
    bits(0, 1);  // one group of codes
    bits(1, 1), bits(1, 1), bits(1, 1), bits(90, 8), bits(170, 8);  // green: 90 or 170, a bit each
    one_symbol(40), one_symbol(200), one_symbol(255), one_symbol(0);  // red, blue, alpha, distance
    uint32_t seed = 12345;
    for (uint64_t i = 0; i < uint64_t(side) * side; ++i) {
        seed = seed * 1103515245u + 12345u;
        bits(seed >> 31, 1);
    }
    if (count > 0) bits(0, 8 - count);
    auto le32 = [](size_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    if (stream.size() % 2) stream += '\0';
    std::ofstream out(path, std::ios::binary);
    out << "RIFF" << le32(4 + 8 + stream.size()) << "WEBP" << "VP8L" << le32(stream.size()) << stream;
    if (!out) fail("cannot write " + path.string());
}

// Copies of `original` in the source folder, each one of its own to the import by a byte after
// its end, which decoders do not read.
std::vector<fs::path> copies_of(const fs::path& work, const fs::path& original, const std::string& name, int count) {
    std::vector<fs::path> copies;
    for (int i = 0; i < count; ++i) {
        copies.push_back(work / "source" / (name + "-" + std::to_string(i) + original.extension().string()));
        fs::copy_file(original, copies.back(), fs::copy_options::overwrite_existing);
        std::ofstream(copies.back(), std::ios::binary | std::ios::app).put(char('0' + i));
    }
    return copies;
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
    std::vector<double> waits;  // from the ordinary import's start to each of its thumbnails
    double all_seconds = 0;     // from the first import to the last thumbnail
};

// Imports `giants` (none: the ordinary pictures alone), then `ordinary` one second later.
Figures run(const fs::path& work, const std::vector<fs::path>& giants, const std::vector<fs::path>& ordinary,
            MemoryBudget::Clock::duration patience) {
    const fs::path root = work / "library.tamsorel";
    fs::remove_all(root);
    auto lib = create_library(root);
    if (!lib.ok()) fail("creating the library: " + lib.error().message());
    ReadyHost host;
    AppState state;
    state.library = std::move(lib).value();
    Runtime runtime;
    ThumbnailWorkers thumbnails(usable_processors(), default_thumbnail_budget_bytes(), patience);
    App app{host, state, runtime, thumbnails};
    const Dispatcher dispatcher(command_table());

    const auto started = Clock::now();
    if (!giants.empty()) {
        import_paths(dispatcher, app, giants);
        std::this_thread::sleep_until(started + std::chrono::seconds(1));
    }
    const auto ordinary_started = Clock::now();
    Figures f;
    for (const auto& item : import_paths(dispatcher, app, ordinary)) {
        f.waits.push_back(
            std::chrono::duration<double>(host.wait_ready(item["id"].get<std::string>()) - ordinary_started).count());
    }
    runtime.wait_idle();
    f.all_seconds = seconds_since(started);
    if (host.ready_count() != giants.size() + ordinary.size()) fail("not every thumbnail was made");
    std::lock_guard lock(state.library_mutex);
    state.library.reset();
    return f;
}

void print_waits(const char* what, const Figures& f) {
    std::printf("  %s: ordinary thumbnails after %.2f s (median), %.2f s (longest); all after %.2f s\n", what,
                bench::median(f.waits), *std::max_element(f.waits.begin(), f.waits.end()), f.all_seconds);
}

// Six interlaced PNGs, then a 20 x 20 PNG.
void after_interlaced_pngs(const fs::path& work) {
    const uint64_t budget = default_thumbnail_budget_bytes();
    // As large as the decode limit lets a whole picture be: with its rows and the resize beside
    // it, more than half of a 1 GiB budget, so the giants run one at a time.
    const double whole = std::min(0.55 * double(budget), double(kDecodeLimitBytes));
    const auto side = uint32_t(std::floor(std::sqrt(whole / 3.0)));
    const fs::path giant = work / ("giant-" + std::to_string(side) + ".png");
    if (!fs::exists(giant)) write_interlaced_png(giant, side);
    const std::vector<fs::path> giants = copies_of(work, giant, "giant", kGiants);
    const fs::path small = work / "source" / "small.png";
    std::vector<uint8_t> pixels(20 * 20 * 4, 200);
    if (const std::string why = import::write_png_file(small, 20, 20, pixels.data()); !why.empty()) fail(why);
    std::printf("%d interlaced PNGs of %u x %u (%ju bytes each), then a 20 x 20 PNG one second later; budget %ju MiB, "
                "%zu cores\n",
                kGiants, side, side, uintmax_t(fs::file_size(giant)), uintmax_t(budget >> 20), usable_processors());
    print_waits("first come, first served (reference)", run(work, giants, {small}, MemoryBudget::Clock::duration::zero()));
    print_waits("one that fits goes ahead (the program)", run(work, giants, {small}, MemoryBudget::kDefaultPatience));
}

// Eight big lossless WebPs, then twelve 1600 x 1200 PNGs.
void after_big_lossless_webps(const fs::path& work) {
    constexpr uint32_t kLosslessSide = 13000;
    const fs::path lossless = work / ("noisy-" + std::to_string(kLosslessSide) + ".webp");
    if (!fs::exists(lossless)) write_noisy_lossless_webp(lossless, kLosslessSide);
    const fs::path photo = work / "photo.png";
    if (!fs::exists(photo)) {
        std::vector<uint8_t> rgba(size_t(1600) * 1200 * 4);
        uint32_t seed = 7;
        for (size_t i = 0; i < rgba.size(); ++i) {
            seed = seed * 1103515245u + 12345u;
            const size_t px = i / 4;
            rgba[i] = i % 4 == 3 ? 255 : uint8_t((px % 1600) / 7 + (px / 1600) / 9 + (seed >> 29));
        }
        if (const std::string why = import::write_png_file(photo, 1600, 1200, rgba.data()); !why.empty()) fail(why);
    }
    const std::vector<fs::path> big = copies_of(work, lossless, "lossless", 8);
    const std::vector<fs::path> photos = copies_of(work, photo, "photo", 12);
    std::printf("8 lossless WebPs of %u x %u (%ju bytes each), then 12 PNGs of 1600 x 1200 one second later; %zu cores\n",
                kLosslessSide, kLosslessSide, uintmax_t(fs::file_size(lossless)), usable_processors());
    print_waits("the PNGs alone (reference)", run(work, {}, photos, MemoryBudget::kDefaultPatience));
    print_waits("after the WebPs (the program)", run(work, big, photos, MemoryBudget::kDefaultPatience));
}

}  // namespace

int main(int argc, char** argv) {
    fs::path work = fs::temp_directory_path() / "tamsorel-giant-bench";
    std::string only;
    std::string command = argv[0];
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        command += " " + a;
        if (a == "--pngs" || a == "--webps") only = a;
        else work = a;
    }
    fs::create_directories(work / "source");
    std::printf("command: %s (work folder %s)\n", command.c_str(), work.c_str());
    if (only != "--webps") after_interlaced_pngs(work);
    if (only != "--pngs") after_big_lossless_webps(work);
    return 0;
}
