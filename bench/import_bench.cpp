// Import benchmark: 1 000 generated files (600 JPEG photos of about 1 MB with EXIF blocks, 300
// PNG screenshots, 100 Markdown notes)
// imported into an empty library through the items_import command, against the floor of
// `cp -r` plus `b3sum` of the same files; then the time until the last thumbnail, and the peak
// memory of the batch and of one 2 GB file, each measured in a fresh child process. With a
// large library named (one that bench_store_bench made), the same files are also imported into
// a fresh copy of it just after opening it as the window does (library_open, with the work it
// starts after an opening running meanwhile), beside the floor again.
//
// The import task alone is also run against `cp -r` plus `b3sum` in turns, five pairs on two
// cores and five on every core, and the medians printed; the work folder decides the medium
// (a folder under /dev/shm measures it in memory).
//
//   bench_import_bench [work-folder] [large-library-folder]
//                                            (default: a new folder under $TMPDIR or /tmp)
//
// The child modes (run by the driver itself; an existing library folder is opened, not made):
//   bench_import_bench --import-batch <source-folder> <library-folder>
//   bench_import_bench --import-one <file> <library-folder>
//   bench_import_bench --import-after-open <source-folder> <library-folder>

#include "bench_clock.h"
#include "bench_floor.h"
#include "app/dispatcher.h"
#include "app/host.h"
#include "app/runtime.h"
#include "thumbnail/jobs/ordered_render.h"
#include "commands/command_table.h"
#include "import/import_tasks.h"
#include "import/png_writer.h"
#include "import/temp_folder.h"
#include "library/library.h"
#include "repository/item_repository.h"
#include "thumbnail/jobs/thumbnail_jobs.h"
#include "thumbnail/thumbnail.h"
#include "util/hardware_threads.h"

#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using tamsorel::bench::Clock;
using tamsorel::bench::seconds_since;
using tamsorel::bench::xorshift;
using namespace tamsorel;

namespace {

// An EXIF block as a camera writes one (APP1): orientation, capture time and GPS position, which
// the import reads.
std::vector<uint8_t> exif_block(int index) {
    std::vector<uint8_t> t{'I', 'I', 0x2A, 0};  // the TIFF structure, little-endian
    t.reserve(256);
    auto u16 = [&](uint32_t v) { t.push_back(uint8_t(v)); t.push_back(uint8_t(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); };
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        u16(tag);
        u16(type);
        u32(count);
        u32(value);
    };
    // IFD0 at 8 (4 entries), the EXIF IFD at 62 (1 entry), the GPS IFD at 80 (4 entries), data at 134.
    const uint32_t exif_ifd = 8 + 2 + 4 * 12 + 4, gps_ifd = exif_ifd + 2 + 12 + 4, data = gps_ifd + 2 + 4 * 12 + 4;
    const uint32_t date_at = data, lat_at = data + 20, lon_at = lat_at + 24;
    u32(8);
    u16(4);
    entry(0x010F, 2, 4, 'B' | 'e' << 8 | 'n' << 16);  // Make, "Ben" inline
    entry(0x0112, 3, 1, index % 4 == 0 ? 6 : 1);       // Orientation
    entry(0x8769, 4, 1, exif_ifd);
    entry(0x8825, 4, 1, gps_ifd);
    u32(0);
    u16(1);
    entry(0x9003, 2, 20, date_at);  // DateTimeOriginal
    u32(0);
    u16(4);
    entry(0x0001, 2, 2, 'N');
    entry(0x0002, 5, 3, lat_at);
    entry(0x0003, 2, 2, 'E');
    entry(0x0004, 5, 3, lon_at);
    u32(0);
    char date[21];
    std::snprintf(date, sizeof date, "2021:%02d:%02d 10:%02d:%02d", 1 + index % 12, 1 + index % 28, index % 60,
                  (index * 7) % 60);
    t.insert(t.end(), date, date + 20);
    for (uint32_t v : {35u, 1u, 40u, 1u, uint32_t(index % 60), 1u, 139u, 1u, 45u, 1u, uint32_t(index % 60), 1u}) u32(v);
    std::vector<uint8_t> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), t.begin(), t.end());
    const size_t length = app1.size() - 2;
    app1[2] = uint8_t(length >> 8);
    app1[3] = uint8_t(length);
    return app1;
}

// Noise with some structure, so JPEGs come out near 1 MB at 1400×1000.
void make_jpeg(const fs::path& path, int index, tjhandle tj, std::vector<uint8_t>& pixels) {
    const int w = 1400, h = 1000;
    pixels.resize(size_t(w) * h * 3);
    uint64_t s = 0x9E3779B97F4A7C15ull ^ uint64_t(index + 1) * 0x100000001B3ull;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &pixels[(size_t(y) * w + x) * 3];
            uint64_t r = xorshift(s);
            p[0] = uint8_t((x + index) ^ (r & 0x3F));
            p[1] = uint8_t((y * 2) ^ ((r >> 8) & 0x3F));
            p[2] = uint8_t(((x * y) >> 6) + ((r >> 16) & 0x3F));
        }
    }
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(tj, pixels.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 92, 0) != 0) {
        std::fprintf(stderr, "jpeg encode failed\n");
        std::exit(1);
    }
    // The EXIF block right after the start of image, where cameras put it.
    const std::vector<uint8_t> exif = exif_block(index);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<char*>(out), 2);
    file.write(reinterpret_cast<const char*>(exif.data()), std::streamsize(exif.size()));
    file.write(reinterpret_cast<char*>(out) + 2, std::streamsize(size - 2));
    tjFree(out);
}

void make_png(const fs::path& path, int index, std::vector<uint8_t>& pixels) {
    const uint32_t w = 400, h = 300;
    pixels.resize(size_t(w) * h * 4);
    uint64_t s = 0xD1B54A32D192ED03ull ^ uint64_t(index + 1) * 0x9E3779B97F4A7C15ull;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &pixels[(size_t(y) * w + x) * 4];
            uint64_t r = xorshift(s);
            p[0] = uint8_t(x + index + (r & 0x0F));
            p[1] = uint8_t(y * 3 + index + ((r >> 8) & 0x0F));
            p[2] = uint8_t((x ^ y) + index * 7);
            p[3] = 255;
        }
    }
    // The index in the first pixels keeps every file distinct.
    for (int b = 0; b < 4; ++b) pixels[size_t(b) * 4] = uint8_t(index >> (8 * b));
    fs::remove(path);
    if (std::string why = import::write_png_file(path, w, h, pixels.data()); !why.empty()) {
        std::fprintf(stderr, "png write failed: %s\n", why.c_str());
        std::exit(1);
    }
}

void make_note(const fs::path& path, int index) {
    std::string text = "# メモ " + std::to_string(index) + "\n\n";
    for (int i = 0; i < 400; ++i) {
        text += "- 行 " + std::to_string(i) + " のメモ。file " + std::to_string(index) + " line " + std::to_string(i) + "\n";
    }
    std::ofstream(path, std::ios::binary) << text;
}

void generate(const fs::path& src) {
    fs::create_directories(src);
    tjhandle tj = tjInitCompress();
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 600; ++i) make_jpeg(src / ("photo_" + std::to_string(i) + ".jpg"), i, tj, pixels);
    tjDestroy(tj);
    for (int i = 0; i < 300; ++i) make_png(src / ("image_" + std::to_string(i) + ".png"), i, pixels);
    for (int i = 0; i < 100; ++i) make_note(src / ("note_" + std::to_string(i) + ".md"), i);
}

// What the generated files are: a folder made by an older version of this benchmark is made anew.
constexpr const char* kFixtureVersion = "photos with EXIF, screenshots, Markdown notes";

// A new library at `root`, or the one already there.
std::unique_ptr<Library> new_library(const fs::path& root) {
    auto lib = fs::exists(root) ? open_library(root) : create_library(root);
    if (!lib.ok()) {
        std::fprintf(stderr, "opening the library: %s\n", lib.error().message().c_str());
        std::exit(1);
    }
    return std::move(lib).value();
}

// A host that notes when the last thumbnail was announced.
class BenchHost final : public Host {
public:
    void emit(std::string_view event, const nlohmann::ordered_json&) override {
        if (event != "thumbnail:ready") return;
        std::lock_guard lock(mutex);
        ++ready;
        last_ready = Clock::now();
    }
    Status allow_asset_directory(const fs::path&) override { return {}; }
    Status open_path(const fs::path&) override { return {}; }
    Status reveal_path(const fs::path&) override { return {}; }
    std::optional<ClipboardImage> read_clipboard_image() override { return std::nullopt; }
    fs::path config_dir() override { return config; }
    fs::path log_dir() override { return "/nonexistent"; }
    fs::path state_dir() override { return "/nonexistent"; }

    fs::path config = "/nonexistent";  // the recent list, when a library is opened as the window opens it
    std::mutex mutex;
    int ready = 0;
    Clock::time_point last_ready{};
};

// The reference for the runner: the same thumbnail function over the same jobs on one thread
// per processor this process may use (as the runner's workers take them), in no order, written
// into a folder of its own. Seconds, and the count made.
std::pair<double, int> thumbnails_on_all_cores(Library& lib, const fs::path& folder) {
    auto items = with_connection(lib.db, [](Connection& c) { return list_items(c); });
    if (!items.ok()) std::exit(1);
    std::vector<ThumbnailJob> jobs = thumbnail_jobs_from_items(*items, lib);
    fs::create_directories(folder);
    for (auto& job : jobs) job.target = {folder, job.target.name()};
    std::atomic<size_t> next{0};
    std::atomic<int> made{0};
    const auto started = Clock::now();
    std::vector<std::thread> threads;
    for (size_t t = 0; t < usable_processors(); ++t) {
        threads.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
                if (make_thumbnail(jobs[i].source, jobs[i].target).ok()) ++made;
            }
        });
    }
    for (auto& t : threads) t.join();
    return {seconds_since(started), made.load()};
}

// Child: imports the given paths with items_import and prints "seconds imported skipped
// thumbnails thumbnail-seconds". Without `with_thumbnails` it runs the import task alone (no
// runner), for the memory of the import itself.
int child_import(const std::vector<fs::path>& paths, const fs::path& library_root, bool with_thumbnails) {
    BenchHost host;
    AppState state;
    state.library = new_library(library_root);
    Runtime runtime(4);
    ThumbnailWorkers thumbnails;
    App app{host, state, runtime, thumbnails};

    Json list = Json::array();
    for (const auto& p : paths) list.push_back(p.string());
    std::string args = "{\"paths\":" + list.dump() + "}";

    auto started = Clock::now();
    if (!with_thumbnails) {
        auto outcome = import_files_task(app, paths, {}, ImportOptions{});
        double seconds = seconds_since(started);
        size_t imported = outcome.ok() ? outcome->report.imported.size() : 0;
        size_t skipped = outcome.ok() ? outcome->report.skipped.size() : 0;
        if (outcome.ok()) {
            for (const auto& s : outcome->report.skipped) std::fprintf(stderr, "skipped %s: %s\n", s.path.c_str(), s.reason.c_str());
        }
        std::printf("%.4f %zu %zu 0 0\n", seconds, imported, skipped);
        std::lock_guard lock(state.library_mutex);
        state.library.reset();
        return outcome.ok() ? 0 : 1;
    }
    std::promise<Reply> reply;
    const Dispatcher dispatcher(command_table());
    dispatcher.handle(app, CommandRequest{"items_import", Payload{args, false}, [&](Reply r) { reply.set_value(r); }});
    Reply r = reply.get_future().get();
    double import_seconds = seconds_since(started);
    runtime.wait_idle();
    double thumbs_seconds = 0;
    {
        std::lock_guard lock(host.mutex);
        if (host.ready > 0) thumbs_seconds = std::chrono::duration<double>(host.last_ready - started).count();
    }
    const auto [reference_seconds, reference_made] =
        thumbnails_on_all_cores(*state.library, library_root / "reference-thumbs");
    Json report = Json::parse(r.json, nullptr, false);
    size_t imported = r.ok ? report["imported"].size() : 0, skipped = r.ok ? report["skipped"].size() : 0;
    if (!r.ok) std::fprintf(stderr, "items_import failed: %s\n", r.json.c_str());
    if (skipped > 0) std::fprintf(stderr, "first skip: %s\n", report["skipped"][0].dump().c_str());
    std::printf("%.4f %zu %zu %d %.4f %.4f %d\n", import_seconds, imported, skipped, host.ready, thumbs_seconds,
                reference_seconds, reference_made);
    {
        std::lock_guard lock(state.library_mutex);
        state.library.reset();
    }
    return r.ok ? 0 : 1;
}

// Child: opens the library as the window does (library_open, which starts the work after an
// opening in the background), then imports the paths at once with the import task; prints
// "seconds imported".
int child_import_after_open(const std::vector<fs::path>& paths, const fs::path& library_root) {
    BenchHost host;
    host.config = library_root.parent_path() / "bench-config";
    AppState state;
    Runtime runtime(4);
    ThumbnailWorkers thumbnails;
    App app{host, state, runtime, thumbnails};
    const Dispatcher dispatcher(command_table());
    std::promise<Reply> opened;
    const std::string open_args = "{\"path\":" + Json(library_root.string()).dump() + "}";
    dispatcher.handle(app, CommandRequest{"library_open", Payload{open_args, false}, [&](Reply r) { opened.set_value(r); }});
    const Reply o = opened.get_future().get();
    if (!o.ok) {
        std::fprintf(stderr, "library_open failed: %s\n", o.json.c_str());
        return 1;
    }
    const auto started = Clock::now();
    auto outcome = import_files_task(app, paths, {}, ImportOptions{});
    const double seconds = seconds_since(started);
    std::printf("%.4f %zu\n", seconds, outcome.ok() ? outcome->report.imported.size() : size_t(0));
    runtime.wait_idle();
    std::lock_guard lock(state.library_mutex);
    state.library.reset();
    return outcome.ok() ? 0 : 1;
}

struct ChildResult {
    std::string out;
    long max_rss_kib = 0;
    int status = -1;
};

ChildResult run_child(const std::vector<std::string>& argv) {
    int pipefd[2];
    if (pipe(pipefd) != 0) std::exit(1);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipefd[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, args.data(), environ) != 0) std::exit(1);
    posix_spawn_file_actions_destroy(&fa);
    close(pipefd[1]);
    ChildResult result;
    char buf[512];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) result.out.append(buf, size_t(n));
    close(pipefd[0]);
    struct rusage ru {};
    wait4(pid, &result.status, 0, &ru);
    result.max_rss_kib = ru.ru_maxrss;
    return result;
}

double time_shell(const std::string& command) {
    auto t = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return seconds_since(t);
}

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && (std::string(argv[1]) == "--import-batch" || std::string(argv[1]) == "--import-batch-only")) {
        std::vector<fs::path> paths;
        for (const auto& e : fs::directory_iterator(argv[2])) paths.push_back(e.path());
        std::sort(paths.begin(), paths.end());
        return child_import(paths, argv[3], std::string(argv[1]) == "--import-batch");
    }
    if (argc >= 4 && std::string(argv[1]) == "--import-one") return child_import({argv[2]}, argv[3], false);
    if (argc >= 4 && std::string(argv[1]) == "--import-after-open") {
        std::vector<fs::path> paths;
        for (const auto& e : fs::directory_iterator(argv[2])) paths.push_back(e.path());
        std::sort(paths.begin(), paths.end());
        return child_import_after_open(paths, argv[3]);
    }

    fs::path work = argc >= 2 ? fs::path(argv[1]) : import::system_temp_dir() / ("tamsorel-bench-" + std::to_string(getpid()));
    fs::create_directories(work);
    fs::path src = work / "src";

    auto t = Clock::now();
    size_t existing = 0;
    if (fs::is_directory(src)) existing = size_t(std::distance(fs::directory_iterator(src), fs::directory_iterator()));
    const fs::path version = work / "src.version";
    std::string made;
    if (std::ifstream in(version); in) std::getline(in, made);
    if (existing != 1000 || made != kFixtureVersion) {
        fs::remove_all(src);
        generate(src);
        std::ofstream(version) << kFixtureVersion << "\n";
    }
    uint64_t total_bytes = 0;
    for (const auto& e : fs::directory_iterator(src)) total_bytes += e.file_size();
    std::printf("generated 1000 files (%.1f MB) in %.1f s under %s\n", double(total_bytes) / 1e6, seconds_since(t),
                src.c_str());
    std::system("sync");

    // Floor: copy the files and hash them, the two passes over the data that an import must make.
    double cp_s = time_shell("cp -r " + q(src) + " " + q(work / "cp-copy"));
    double b3_s = time_shell("find " + q(src) + " -type f -print0 | xargs -0 b3sum > /dev/null");
    double floor_s = cp_s + b3_s;
    fs::remove_all(work / "cp-copy");
    std::system("sync");

    std::string self = fs::read_symlink("/proc/self/exe").string();

    // The import task alone (a fresh library in a child) against the floor, in turns, on two
    // cores and on every core.
    const int pairs = 5;
    auto floor_step = [&] {
        fs::remove_all(work / "cp-copy");
        std::system("sync");
        const double s = time_shell("cp -r " + q(src) + " " + q(work / "cp-copy") + " && find " + q(src) +
                                    " -type f -print0 | xargs -0 b3sum > /dev/null");
        fs::remove_all(work / "cp-copy");
        return s;
    };
    auto import_step = [&] {
        fs::remove_all(work / "pair.tamsorel");
        std::system("sync");
        ChildResult c = run_child({self, "--import-batch-only", src.string(), (work / "pair.tamsorel").string()});
        double s = 0;
        std::sscanf(c.out.c_str(), "%lf", &s);
        fs::remove_all(work / "pair.tamsorel");
        return s;
    };
    const std::vector<int> two = tamsorel::bench::two_cpus();
    const auto on_two = tamsorel::bench::compare_with_floor(pairs, two, floor_step, import_step);
    const auto on_all = tamsorel::bench::compare_with_floor(pairs, {}, floor_step, import_step);

    ChildResult alone = run_child({self, "--import-batch-only", src.string(), (work / "alone.tamsorel").string()});
    double alone_s = 0;
    std::sscanf(alone.out.c_str(), "%lf", &alone_s);
    std::system("sync");
    ChildResult batch = run_child({self, "--import-batch", src.string(), (work / "batch.tamsorel").string()});
    double import_s = 0, thumbs_s = 0, reference_s = 0;
    size_t imported = 0, skipped = 0;
    int thumbs = 0, reference_made = 0;
    std::sscanf(batch.out.c_str(), "%lf %zu %zu %d %lf %lf %d", &import_s, &imported, &skipped, &thumbs, &thumbs_s,
                &reference_s, &reference_made);

    // Into a large library: a fresh copy of it each time, its database warm as after use.
    double large_s = 0, large_floor_s = 0;
    size_t large_imported = 0;
    const bool large = argc >= 3;
    if (large) {
        const fs::path copy = work / "large.tamsorel";
        fs::remove_all(copy);
        time_shell("cp -r " + q(fs::path(argv[2])) + " " + q(copy) + " && rm -f " + q(copy / ".lock"));
        std::system("sync");
        large_floor_s = time_shell("cp -r " + q(src) + " " + q(work / "cp-copy")) +
                        time_shell("find " + q(src) + " -type f -print0 | xargs -0 b3sum > /dev/null");
        fs::remove_all(work / "cp-copy");
        std::system("sync");
        ChildResult into = run_child({self, "--import-after-open", src.string(), copy.string()});
        std::sscanf(into.out.c_str(), "%lf %zu", &large_s, &large_imported);
        fs::remove_all(copy);
        fs::remove_all(work / "bench-config");
    }

    // One 2 GB file (sparse, so it is made at once; it is still read and copied in full).
    fs::path big = work / "big.bin";
    {
        int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ftruncate(fd, off_t(2) * 1024 * 1024 * 1024) != 0) return 1;
        ::pwrite(fd, "tail", 4, off_t(2) * 1024 * 1024 * 1024 - 4);
        ::close(fd);
    }
    std::system("sync");
    double big_cp_s = time_shell("cp " + q(big) + " " + q(work / "big-copy.bin"));
    double big_b3_s = time_shell("b3sum " + q(big) + " > /dev/null");
    fs::remove(work / "big-copy.bin");
    std::system("sync");
    ChildResult one = run_child({self, "--import-one", big.string(), (work / "big.tamsorel").string()});
    double big_s = 0;
    size_t big_imported = 0, big_skipped = 0;
    int big_thumbs = 0;
    double big_thumbs_s = 0;
    std::sscanf(one.out.c_str(), "%lf %zu %zu %d %lf", &big_s, &big_imported, &big_skipped, &big_thumbs, &big_thumbs_s);

    std::printf("\ncommand: %s %s%s%s\n", argv[0], work.c_str(), large ? " " : "", large ? argv[2] : "");
    const std::string on_cpus =
        two.empty() ? "two cores (not available)"
                    : "two cores (both pinned to cpus " + std::to_string(two[0]) + "," + std::to_string(two[1]) + ")";
    tamsorel::bench::print_floor_pair("import task against cp -r + b3sum", on_cpus.c_str(), on_two, pairs);
    const std::string all = std::to_string(tamsorel::bench::usable_cpus()) + " cores";
    tamsorel::bench::print_floor_pair("import task against cp -r + b3sum", all.c_str(), on_all, pairs);
    std::printf("floor: cp -r %.3f s + b3sum %.3f s = %.3f s\n", cp_s, b3_s, floor_s);
    std::printf("import: %zu imported, %zu skipped in %.3f s = %.0f files/s (%.2fx the floor)\n", imported, skipped,
                import_s, double(imported) / import_s, import_s / floor_s);
    std::printf("thumbnails: %d ready, the last %.3f s after the import started, %.3f s after its reply\n", thumbs,
                thumbs_s, thumbs_s - import_s);
    std::printf("  reference: the same %d thumbnails on %zu threads in no order: %.3f s (runner %.2fx)\n",
                reference_made, usable_processors(), reference_s, (thumbs_s - import_s) / reference_s);
    std::printf("import task alone (no thumbnail runner): %.3f s, peak memory %ld MiB\n", alone_s,
                alone.max_rss_kib / 1024);
    std::printf("peak memory, the command with its thumbnails: %ld MiB\n", batch.max_rss_kib / 1024);
    if (large) {
        std::printf("into a copy of %s just after library_open (the work after an opening running): %zu imported in "
                    "%.3f s (floor again: %.3f s, %.2fx)\n",
                    argv[2],
                    large_imported, large_s, large_floor_s, large_s / large_floor_s);
    }
    std::printf("2 GB sparse file: imported %zu in %.3f s (floor: cp %.3f s + b3sum %.3f s = %.3f s, %.2fx), peak memory %ld MiB\n",
                big_imported, big_s, big_cp_s, big_b3_s, big_cp_s + big_b3_s, big_s / (big_cp_s + big_b3_s),
                one.max_rss_kib / 1024);

    // A folder named on the command line keeps its generated files for the next run.
    for (const char* name : {"alone.tamsorel", "batch.tamsorel", "big.tamsorel", "big.bin"}) fs::remove_all(work / name);
    if (argc < 2) fs::remove_all(work);
    return 0;
}
