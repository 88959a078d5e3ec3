// Thumbnail speed and memory against common tools, on generated pictures.
//
//   bench_thumbnail [--work DIR] [--photos N] [--screens N]
//
// Makes N 12-megapixel JPEG photos (4000 × 3000, quality 90, 4:2:0, with an EXIF block) and N
// PNG screenshots (1920 × 1080 to 2880 × 1800) from a fixed seed, then times per picture, in the
// same run: generate_thumbnail (in this process, and once more in a forked child for its peak
// memory), `djpeg` (decode alone, JPEG only), ImageMagick `convert -thumbnail 512x512 -quality 80`
// and `vipsthumbnail -s 512 -o x.webp[Q=80]`. Peak memory is the child's ru_maxrss (wait4).

#include "thumbnail/thumbnail.h"

#include <png.h>
#include <turbojpeg.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Rng {
    uint64_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return uint32_t(s >> 11);
    }
};

// A photo-like picture: smooth light, large shapes and sensor-like noise.
std::vector<uint8_t> make_photo(int w, int h, uint32_t seed) {
    std::vector<uint8_t> px(size_t(w) * h * 3);
    Rng rng{0x9E3779B97F4A7C15ull ^ seed};
    const double fx = 2 + seed % 5, fy = 1 + seed % 3;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double u = double(x) / w, v = double(y) / h;
            const double light = 0.5 + 0.35 * std::sin(fx * 3.14159 * u + seed) * std::cos(fy * 3.14159 * v);
            const bool disc = (u - 0.6) * (u - 0.6) + (v - 0.4) * (v - 0.4) < 0.04 + 0.01 * (seed % 4);
            uint8_t* p = &px[(size_t(y) * w + x) * 3];
            for (int c = 0; c < 3; ++c) {
                double base = disc ? (c == 0 ? 0.8 : 0.3) : light * (0.6 + 0.2 * c);
                int noise = int(rng.next() % 17) - 8;
                p[c] = uint8_t(std::clamp(int(base * 255) + noise, 0, 255));
            }
        }
    }
    return px;
}

// A screenshot-like picture: flat backgrounds, windows with title bars and lines of "text".
std::vector<uint8_t> make_screen(int w, int h, uint32_t seed) {
    std::vector<uint8_t> px(size_t(w) * h * 3);
    Rng rng{0xD1B54A32D192ED03ull ^ seed};
    auto fill = [&](int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
        for (int y = std::max(0, y0); y < std::min(h, y1); ++y) {
            for (int x = std::max(0, x0); x < std::min(w, x1); ++x) {
                uint8_t* p = &px[(size_t(y) * w + x) * 3];
                p[0] = r, p[1] = g, p[2] = b;
            }
        }
    };
    fill(0, 0, w, h, 40, 60, 90);
    for (int win = 0; win < 4; ++win) {
        int x0 = int(rng.next() % (w / 2)), y0 = int(rng.next() % (h / 2));
        int x1 = x0 + w / 3 + int(rng.next() % (w / 4)), y1 = y0 + h / 3 + int(rng.next() % (h / 4));
        fill(x0, y0, x1, y1, 245, 245, 245);
        fill(x0, y0, x1, y0 + 28, 200, 205, 215);
        for (int line = y0 + 40; line + 12 < y1; line += 20) {
            for (int x = x0 + 12; x + 10 < x1;) {
                int word = 8 + int(rng.next() % 50);
                fill(x, line, std::min(x + word, x1 - 10), line + 10, 30, 30, 30);
                x += word + 6;
            }
        }
    }
    return px;
}

bool write_jpeg(const fs::path& path, const std::vector<uint8_t>& rgb, int w, int h) {
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0);
    if (rc == 0) {
        // A small EXIF block (orientation 1) like a camera writes, after SOI.
        static const unsigned char exif[] = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0,
                                             8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0,
                                             0, 0, 0, 0};
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(out), 2);
        f.write(reinterpret_cast<const char*>(exif), sizeof exif);
        f.write(reinterpret_cast<const char*>(out) + 2, std::streamsize(size - 2));
    }
    tjFree(out);
    tjDestroy(tj);
    return rc == 0;
}

bool write_png(const fs::path& path, const std::vector<uint8_t>& rgb, int w, int h) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(&rgb[size_t(y) * w * 3]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return true;
}

struct Run {
    double ms = 0;
    long rss_kib = 0;
    bool ok = false;
};

// Runs a program with its output discarded; wall time and the child's own peak memory.
Run run_child(const std::vector<std::string>& argv) {
    Run r;
    const auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        std::FILE* null = std::fopen("/dev/null", "w");
        if (null) {
            dup2(fileno(null), 1);
            dup2(fileno(null), 2);
        }
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    r.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    r.rss_kib = ru.ru_maxrss;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// generate_thumbnail in a forked child, for its peak memory.
long our_peak_kib(const fs::path& src, const fs::path& dst) {
    pid_t pid = fork();
    if (pid == 0) _exit(tamsorel::generate_thumbnail(src, dst).ok() ? 0 : 1);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    return ru.ru_maxrss;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double mean(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / double(v.size());
}
double maxv(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

struct Stats {
    std::vector<double> ms, mib;
    int failures = 0;
};

}  // namespace

int main(int argc, char** argv) {
    fs::path work = fs::temp_directory_path() / "tamsorel-thumbnail-bench";
    int photos = 50, screens = 50;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--work") work = argv[i + 1];
        else if (a == "--photos") photos = std::atoi(argv[i + 1]);
        else if (a == "--screens") screens = std::atoi(argv[i + 1]);
    }
    std::string command;
    for (int i = 0; i < argc; ++i) command += std::string(i ? " " : "") + argv[i];
    std::printf("command: %s\n", command.c_str());
    std::printf("work folder: %s\n", work.c_str());
    fs::create_directories(work / "in");
    fs::create_directories(work / "out");

    std::vector<std::pair<std::string, fs::path>> inputs;  // kind, path
    for (int i = 0; i < photos; ++i) {
        fs::path p = work / "in" / ("photo" + std::to_string(i) + ".jpg");
        if (!fs::exists(p) && !write_jpeg(p, make_photo(4000, 3000, uint32_t(i)), 4000, 3000)) return 1;
        inputs.emplace_back("jpeg", p);
    }
    static const int kScreens[][2] = {{1920, 1080}, {2560, 1440}, {2880, 1800}, {1366, 768}};
    for (int i = 0; i < screens; ++i) {
        const int w = kScreens[i % 4][0], h = kScreens[i % 4][1];
        fs::path p = work / "in" / ("screen" + std::to_string(i) + ".png");
        if (!fs::exists(p) && !write_png(p, make_screen(w, h, uint32_t(i)), w, h)) return 1;
        inputs.emplace_back("png", p);
    }

    const bool have_djpeg = std::system("command -v djpeg >/dev/null 2>&1") == 0;
    const bool have_convert = std::system("command -v convert >/dev/null 2>&1") == 0;
    const bool have_vips = std::system("command -v vipsthumbnail >/dev/null 2>&1") == 0;
    std::printf("tools: ours = tamsorel::generate_thumbnail (in process; peak memory from a forked child)\n");
    std::printf("       djpeg = djpeg -outfile /dev/null IN.jpg   (decode alone)\n");
    std::printf("       magick = convert IN -thumbnail 512x512 -quality 80 OUT.webp\n");
    std::printf("       vips = vipsthumbnail -s 512 -o OUT.webp[Q=80] IN\n\n");

    std::map<std::string, std::map<std::string, Stats>> stats;  // kind → tool → stats
    std::vector<double> ratio_vs_djpeg;
    int slower_than_magick = 0;
    for (auto& [kind, src] : inputs) {
        const std::string stem = src.stem().string();
        const fs::path ours_out = work / "out" / (stem + ".ours.webp");

        const auto start = Clock::now();
        const bool ok = tamsorel::generate_thumbnail(src, ours_out).ok();
        const double ours_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        Stats& o = stats[kind]["ours"];
        o.ms.push_back(ours_ms);
        o.mib.push_back(double(our_peak_kib(src, ours_out)) / 1024.0);
        if (!ok) ++o.failures;

        if (have_djpeg && kind == "jpeg") {
            Run r = run_child({"djpeg", "-outfile", "/dev/null", src.string()});
            stats[kind]["djpeg"].ms.push_back(r.ms);
            stats[kind]["djpeg"].mib.push_back(double(r.rss_kib) / 1024.0);
            if (!r.ok) ++stats[kind]["djpeg"].failures;
            ratio_vs_djpeg.push_back(ours_ms / r.ms);
        }
        if (have_convert) {
            Run r = run_child({"convert", src.string(), "-thumbnail", "512x512", "-quality", "80",
                               (work / "out" / (stem + ".magick.webp")).string()});
            stats[kind]["magick"].ms.push_back(r.ms);
            stats[kind]["magick"].mib.push_back(double(r.rss_kib) / 1024.0);
            if (!r.ok) ++stats[kind]["magick"].failures;
            if (ours_ms >= r.ms) ++slower_than_magick;
        }
        if (have_vips) {
            Run r = run_child({"vipsthumbnail", "-s", "512", "-o",
                               (work / "out" / (stem + ".vips.webp[Q=80]")).string(), src.string()});
            stats[kind]["vips"].ms.push_back(r.ms);
            stats[kind]["vips"].mib.push_back(double(r.rss_kib) / 1024.0);
            if (!r.ok) ++stats[kind]["vips"].failures;
        }
    }

    std::printf("%-5s %-7s %6s %10s %10s %10s %14s %9s\n", "kind", "tool", "count", "median ms", "mean ms",
                "max ms", "peak MiB (med)", "failures");
    for (auto& [kind, tools] : stats) {
        for (const char* tool : {"ours", "djpeg", "magick", "vips"}) {
            auto it = tools.find(tool);
            if (it == tools.end()) continue;
            const Stats& s = it->second;
            std::printf("%-5s %-7s %6zu %10.1f %10.1f %10.1f %14.1f %9d\n", kind.c_str(), tool, s.ms.size(),
                        median(s.ms), mean(s.ms), maxv(s.ms), median(s.mib), s.failures);
        }
    }
    if (!ratio_vs_djpeg.empty()) {
        std::printf("\nours / djpeg per JPEG: median %.2f×, max %.2f× (target ≤ 1.5×)\n", median(ratio_vs_djpeg),
                    maxv(ratio_vs_djpeg));
    }
    if (have_convert) std::printf("pictures where ours was not faster than ImageMagick: %d\n", slower_than_magick);
    return 0;
}
