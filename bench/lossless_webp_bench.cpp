// A large lossless WebP to its thumbnail, as the program makes it, beside `vipsthumbnail`.
//
//   bench_lossless_webp_bench [--work DIR] [--runs N] [--input FILE.webp]
//
// Without an input, makes (once, kept in the work folder) a varied 4200 × 4100 picture with
// ImageMagick (plasma, a gradient, noise and a checkerboard) and stores it lossless (libwebp
// through ImageMagick, quality 75, method 4). Then runs, in turn and each in a fresh process,
// make_thumbnail (`bench_lossless_webp_bench --one IN OUT`) and `vipsthumbnail -s 512
// -o OUT.webp[Q=80] IN`, and prints the median wall and CPU time and peak memory (as time(1)
// reports it) of each, and the median of the pairs' ratios (ours / vips).

#include "bench_child.h"
#include "bench_thumbnail.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using tamsorel::bench::find_program;
using tamsorel::bench::median;
using tamsorel::bench::Run;

// `argv` (its program found in PATH) in a fresh process, its peak memory reported by time(1).
Run run_child(std::vector<std::string> argv, const fs::path& work) {
    argv[0] = find_program(argv[0]).empty() ? argv[0] : find_program(argv[0]);
    return tamsorel::bench::run_child(argv, work / "time.txt");
}

bool make_fixture(const fs::path& work, const fs::path& png, const fs::path& webp) {
    if (fs::exists(webp)) return true;
    const Run made = run_child({"convert", "-seed", "7", "-size", "4200x4100", "plasma:fractal",
                                "(", "-size", "4200x1000", "gradient:navy-orange", ")", "-geometry", "+0+1200", "-composite",
                                "(", "-size", "1400x1400", "xc:gray60", "+noise", "Gaussian", ")", "-geometry", "+2600+2600", "-composite",
                                "(", "-size", "1800x1200", "pattern:checkerboard", ")", "-geometry", "+200+2800", "-composite",
                                "-depth", "8", "PNG24:" + png.string()},
                               work);
    if (!made.ok) return false;
    return run_child({"convert", png.string(), "-define", "webp:lossless=true", "-define", "webp:method=4", "-quality",
                      "75", webp.string()},
                     work)
        .ok;
}

struct Figures {
    std::vector<double> ms, cpu, mib;
    int failures = 0;
    void add(const Run& r) {
        if (!r.ok) ++failures;
        ms.push_back(r.ms), cpu.push_back(r.cpu_ms), mib.push_back(double(r.rss_kib) / 1024);
    }
    void print(const char* name) const {
        std::printf("  %-6s wall %8.1f ms   cpu %8.1f ms   peak %7.1f MiB   failures %d\n", name, median(ms), median(cpu),
                    median(mib), failures);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--one") return tamsorel::bench::thumbnail_between(argv[2], argv[3]).ok() ? 0 : 1;
    fs::path work = fs::temp_directory_path() / "tamsorel-lossless-webp-bench";
    fs::path input;
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--work") work = argv[i + 1];
        else if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--input") input = argv[i + 1];
    }
    fs::create_directories(work);
    if (input.empty()) {
        input = work / "varied-4200x4100.webp";
        if (!make_fixture(work, work / "varied-4200x4100.png", input)) {
            std::fprintf(stderr, "could not make the picture with ImageMagick\n");
            return 1;
        }
    }
    const std::string self = fs::canonical("/proc/self/exe").string();
    std::printf("bench_lossless_webp_bench --runs %d --input %s (%.1f MiB)\n", runs, input.c_str(),
                double(fs::file_size(input)) / (1024 * 1024));
    std::printf("  ours = bench_lossless_webp_bench --one IN OUT.webp\n  vips = vipsthumbnail -s 512 -o OUT.webp[Q=80] IN\n");
    Figures ours, vips;
    std::vector<double> cpu_ratio, wall_ratio;
    for (int r = 0; r < runs; ++r) {
        const Run a = run_child({self, "--one", input.string(), (work / "ours.webp").string()}, work);
        const Run b = run_child({"vipsthumbnail", "-s", "512", "-o", (work / "vips.webp[Q=80]").string(), input.string()}, work);
        ours.add(a), vips.add(b);
        cpu_ratio.push_back(a.cpu_ms / b.cpu_ms), wall_ratio.push_back(a.ms / b.ms);
    }
    ours.print("ours");
    vips.print("vips");
    std::printf("  ours / vips, median of the pairs: cpu %.2f×, wall %.2f×\n", median(cpu_ratio), median(wall_ratio));
    return ours.failures || vips.failures ? 1 : 0;
}
