// Thumbnail speed and memory against common tools, on generated pictures.
//
//   bench_thumbnail [--work DIR] [--photos N] [--screens N] [--tiffs N] [--webps N]
//
// Makes N 12-megapixel JPEG photos (4000 × 3000, quality 90, 4:2:0, with an EXIF block), N
// PNG screenshots (1920 × 1080 to 2880 × 1800) and, when asked, the same photos as TIFFs
// (uncompressed and LZW) and WebPs (lossy at quality 90; the first five also lossless) from a
// fixed seed, then times per picture, in the same run: make_thumbnail (in this process, and once more in a fresh process for its peak
// memory), `djpeg` (decode alone, JPEG only), ImageMagick `convert -thumbnail 512x512 -quality 80`
// and `vipsthumbnail -s 512 -o x.webp[Q=80]`. Peak memory is what /usr/bin/time reports.

#include "bench_child.h"
#include "bench_clock.h"
#include "bench_thumbnail.h"

#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/encode.h>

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
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using tamsorel::bench::median;
using tamsorel::bench::Run;
using tamsorel::bench::cpu_ms_of;
using tamsorel::bench::find_program;
using tamsorel::bench::run_child;

// Xorshift generator over 64 bits of state with shifts 13, 7 and 17. Each call advances the state
// and returns its bits 11 to 42. A given starting state always gives the same sequence, which lets
// a rerun recreate identical pictures.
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
    // Packed 8-bit RGB, three bytes per pixel, row after row: 36 000 000 bytes for 4000 × 3000.
    std::vector<uint8_t> px(size_t(w) * h * 3);
    Rng rng{0x9E3779B97F4A7C15ull ^ seed};
    // Wave counts across and down: seed 7 gives fx = 2 + 2 = 4 and fy = 1 + 1 = 2.
    const double fx = 2 + seed % 5, fy = 1 + seed % 3;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double u = double(x) / w, v = double(y) / h;
            // Brightness between 0.15 and 0.85: 0.5 plus a sine-cosine product scaled by 0.35.
            const double light = 0.5 + 0.35 * std::sin(fx * 3.14159 * u + seed) * std::cos(fy * 3.14159 * v);
            // A disc centred at (0.6, 0.4) in picture fractions, with a squared radius of 0.04 to
            // 0.07 by seed. Seed 0 gives radius 0.2, which on 4000 × 3000 reaches 800 pixels
            // sideways and 600 up and down from the centre.
            const bool disc = (u - 0.6) * (u - 0.6) + (v - 0.4) * (v - 0.4) < 0.04 + 0.01 * (seed % 4);
            uint8_t* p = &px[(size_t(y) * w + x) * 3];
            for (int c = 0; c < 3; ++c) {
                // Inside the disc a fixed reddish colour. Outside it, the light is scaled by 0.6,
                // 0.8 and 1.0 for red, green and blue.
                double base = disc ? (c == 0 ? 0.8 : 0.3) : light * (0.6 + 0.2 * c);
                // Noise of -8 to 8 on each channel, drawn in pixel order, so the whole picture
                // depends only on seed and size.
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
    // Paints a rectangle whose end coordinates are exclusive. It clips to the picture, so a window
    // that runs past the edge is cut off there.
    auto fill = [&](int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
        for (int y = std::max(0, y0); y < std::min(h, y1); ++y) {
            for (int x = std::max(0, x0); x < std::min(w, x1); ++x) {
                uint8_t* p = &px[(size_t(y) * w + x) * 3];
                p[0] = r, p[1] = g, p[2] = b;
            }
        }
    };
    // The background goes first, and the windows are painted over it in turn, so later windows
    // cover earlier ones where they overlap.
    fill(0, 0, w, h, 40, 60, 90);
    for (int win = 0; win < 4; ++win) {
        // The top-left corner lies in the upper-left quarter. The size is a third of the picture
        // plus up to a quarter more: on 1920 × 1080, widths run 640 to 1119 and heights 360 to
        // 629.
        int x0 = int(rng.next() % (w / 2)), y0 = int(rng.next() % (h / 2));
        int x1 = x0 + w / 3 + int(rng.next() % (w / 4)), y1 = y0 + h / 3 + int(rng.next() % (h / 4));
        fill(x0, y0, x1, y1, 245, 245, 245);
        fill(x0, y0, x1, y0 + 28, 200, 205, 215);
        // Text rows every 20 pixels, starting 40 below the window top, each 10 high, while a whole
        // row still fits above the bottom edge.
        for (int line = y0 + 40; line + 12 < y1; line += 20) {
            for (int x = x0 + 12; x + 10 < x1;) {
                // Words are 8 to 57 pixels wide with 6-pixel gaps. The last word on a row is cut
                // 10 pixels short of the window's right edge.
                int word = 8 + int(rng.next() % 50);
                fill(x, line, std::min(x + word, x1 - 10), line + 10, 30, 30, 30);
                x += word + 6;
            }
        }
    }
    return px;
}

// Encodes with libjpeg-turbo at quality 90 and 4:2:0 chroma, then writes the JPEG with an APP1
// EXIF segment placed between the start-of-image marker and the encoder's own markers. Returns
// false when the encoder fails.
bool write_jpeg(const fs::path& path, const std::vector<uint8_t>& rgb, int w, int h) {
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Pitch 0 means packed rows of w × 3 bytes. The library allocates the output buffer, which is
    // freed below whether or not encoding succeeded.
    const int rc = tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0);
    if (rc == 0) {
        // A small EXIF block (orientation 1) like a camera writes, after SOI.
        static const unsigned char exif[] = {0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0,
                                             8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0,
                                             0, 0, 0, 0};
        std::ofstream f(path, std::ios::binary);
        // The SOI marker must stay the file's first two bytes, so the segment is written after it.
        f.write(reinterpret_cast<const char*>(out), 2);
        f.write(reinterpret_cast<const char*>(exif), sizeof exif);
        f.write(reinterpret_cast<const char*>(out) + 2, std::streamsize(size - 2));
    }
    tjFree(out);
    tjDestroy(tj);
    return rc == 0;
}

// Writes 8-bit RGB without interlacing, one row at a time from the packed buffer.
bool write_png(const fs::path& path, const std::vector<uint8_t>& rgb, int w, int h) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here. The handler frees both structures, closes the
    // file and returns false.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // libpng's row parameter is non-const; the cast only satisfies that signature.
    for (int y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(&rgb[size_t(y) * w * 3]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return true;
}

// A photo as an RGB TIFF in strips of about 8 KiB, as scanners write them: uncompressed, or
// LZW with the horizontal predictor, as image editors write them.
bool write_tiff(const fs::path& path, const std::vector<uint8_t>& rgb, int w, int h, bool lzw) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, lzw ? COMPRESSION_LZW : COMPRESSION_NONE);
    if (lzw) TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // With 0 as the request, libtiff chooses the rows per strip from the row width.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    bool ok = true;
    // libtiff applies the predictor in place, so each row is written from a copy.
    std::vector<uint8_t> row(size_t(w) * 3);
    // Stops at the first failing scanline. TIFFClose still runs, and the failure is returned.
    for (int y = 0; y < h && ok; ++y) {
        std::memcpy(row.data(), &rgb[size_t(y) * w * 3], row.size());
        ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) == 1;
    }
    TIFFClose(t);
    return ok;
}

// A photo as a lossy WebP of quality 90, or lossless.
bool write_webp(const fs::path& path, const std::vector<uint8_t>& rgb, int w, int h, bool lossless) {
    uint8_t* out = nullptr;
    // The stride is w × 3 for packed RGB. Both encoders return the output size, 0 on failure, in a
    // buffer that libwebp allocates and WebPFree releases.
    const size_t size = lossless ? WebPEncodeLosslessRGB(rgb.data(), w, h, w * 3, &out)
                                 : WebPEncodeRGB(rgb.data(), w, h, w * 3, 90, &out);
    if (size == 0) return false;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out), std::streamsize(size));
    WebPFree(out);
    return true;
}

double sum(const std::vector<double>& v) {
    double t = 0;
    for (double x : v) t += x;
    return t;
}
// 0 for an empty list.
double maxv(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// One tool's results on one kind of picture: three parallel lists with one entry per run, in wall
// milliseconds, CPU milliseconds and MiB of peak memory.
struct Stats {
    std::vector<double> ms, cpu, mib;
    int failures = 0;
    void add(const Run& r) {
        ms.push_back(r.ms);
        cpu.push_back(r.cpu_ms);
        // Peak memory arrives in KiB: 1536 KiB becomes 1.5 MiB.
        mib.push_back(double(r.rss_kib) / 1024.0);
        // A failed run still adds its figures, so the table's counts and timings include failures.
        if (!r.ok) ++failures;
    }
};

}  // namespace

// The first program of that name on PATH, or "" when there is none.
int main(int argc, char** argv) {
    // Child mode makes one thumbnail and exits 0 on success, 1 otherwise. The benchmark starts
    // this same program with --one to measure a fresh process's peak memory, so this test comes
    // before any setup or output.
    if (argc == 4 && std::string(argv[1]) == "--one") return tamsorel::bench::thumbnail_between(argv[2], argv[3]).ok() ? 0 : 1;
    // The running binary's own path, which the --one child runs are started with.
    const std::string self = fs::canonical("/proc/self/exe").string();
    fs::path work = fs::temp_directory_path() / "tamsorel-thumbnail-bench";
    int photos = 50, screens = 50, tiffs = 0, webps = 0;
    // Options come in pairs. An unknown key's value is skipped and an odd trailing argument is
    // ignored. atoi turns a non-number into 0, which generates no pictures of that kind.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--work") work = argv[i + 1];
        else if (a == "--photos") photos = std::atoi(argv[i + 1]);
        else if (a == "--screens") screens = std::atoi(argv[i + 1]);
        else if (a == "--tiffs") tiffs = std::atoi(argv[i + 1]);
        else if (a == "--webps") webps = std::atoi(argv[i + 1]);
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
        // Existing inputs are reused; since the seeds are fixed, only missing files are generated.
        // A failed write ends the run with status 1.
        if (!fs::exists(p) && !write_jpeg(p, make_photo(4000, 3000, uint32_t(i)), 4000, 3000)) return 1;
        inputs.emplace_back("jpeg", p);
    }
    static const int kScreens[][2] = {{1920, 1080}, {2560, 1440}, {2880, 1800}, {1366, 768}};
    for (int i = 0; i < screens; ++i) {
        // Sizes cycle through the table: screen 5 is 2560 × 1440.
        const int w = kScreens[i % 4][0], h = kScreens[i % 4][1];
        fs::path p = work / "in" / ("screen" + std::to_string(i) + ".png");
        if (!fs::exists(p) && !write_png(p, make_screen(w, h, uint32_t(i)), w, h)) return 1;
        inputs.emplace_back("png", p);
    }

    // The same photos as 12-megapixel TIFFs (uncompressed and LZW) and WebPs (lossy, and the
    // first few lossless, whose encoding is slow).
    const int lossless_webps = std::min(webps, 5);
    // One pass per index up to the larger count. With --tiffs 2 --webps 8, indexes run 0 to 7:
    // TIFFs for 0 and 1, lossy WebPs for all eight, lossless ones for 0 to 4.
    for (int i = 0; i < std::max(tiffs, webps); ++i) {
        const std::string stem = "photo" + std::to_string(i);
        // One file form of photo i: its kind label, its path, whether the options ask for it, and
        // the writer that makes it.
        struct Variant {
            const char* kind;
            fs::path path;
            bool wanted;
            std::function<bool(const fs::path&, const std::vector<uint8_t>&)> write;
        };
        // Factories that fix the encoding choice, so that each variant holds a two-argument
        // writer.
        auto tiff = [](bool lzw) {
            return [lzw](const fs::path& p, const auto& px) { return write_tiff(p, px, 4000, 3000, lzw); };
        };
        auto webp = [](bool lossless) {
            return [lossless](const fs::path& p, const auto& px) { return write_webp(p, px, 4000, 3000, lossless); };
        };
        const Variant variants[] = {
            {"tiff", work / "in" / (stem + ".tif"), i < tiffs, tiff(false)},
            {"tiff-lzw", work / "in" / (stem + "-lzw.tif"), i < tiffs, tiff(true)},
            {"webp", work / "in" / (stem + ".webp"), i < webps, webp(false)},
            {"webp-ll", work / "in" / (stem + "-lossless.webp"), i < lossless_webps, webp(true)},
        };
        // The 36 MB photo is generated only at the first variant whose file is missing, then
        // shared by the remaining variants of this index.
        std::vector<uint8_t> px;
        for (const Variant& v : variants) {
            if (!v.wanted) continue;
            if (!fs::exists(v.path)) {
                if (px.empty()) px = make_photo(4000, 3000, uint32_t(i));
                if (!v.write(v.path, px)) return 1;
            }
            inputs.emplace_back(v.kind, v.path);
        }
    }

    // Each comparison tool is optional: an empty path skips its runs and its table rows.
    const std::string djpeg = find_program("djpeg"), convert = find_program("convert"),
                      vips = find_program("vipsthumbnail");
    const bool have_djpeg = !djpeg.empty(), have_convert = !convert.empty(), have_vips = !vips.empty();
    // Peak memory, for the tools and for the --one runs, comes from /usr/bin/time, so the run
    // stops without it.
    if (::access("/usr/bin/time", X_OK) != 0) {
        std::fprintf(stderr, "needs /usr/bin/time (Debian package time)\n");
        return 1;
    }
    // Passed to each measured child run for its time report. An empty path instead, as in djpeg's
    // timing run, starts the tool without /usr/bin/time.
    const fs::path report = work / "time-report.txt";
    std::printf("tools: ours = tamsorel::make_thumbnail (timed in this process; peak memory from a fresh\n"
                "              process making one thumbnail: %s --one IN OUT)\n", self.c_str());
    std::printf("       djpeg = djpeg -outfile /dev/null IN.jpg   (decode alone)\n");
    std::printf("       magick = convert IN -thumbnail 512x512 -quality 80 OUT.webp\n");
    std::printf("       vips = vipsthumbnail -s 512 -o OUT.webp[Q=80] IN\n\n");

    std::map<std::string, std::map<std::string, Stats>> stats;  // kind → tool → stats
    std::vector<double> wall_ratio, cpu_ratio;
    std::map<std::string, std::vector<double>> vips_wall_ratio, vips_cpu_ratio;  // kind → ours / vips per picture
    int slower_than_magick = 0;
    for (auto& [kind, src] : inputs) {
        const std::string stem = src.stem().string();
        // Both the in-process run and the --one child write this picture's thumbnail to this same
        // path.
        const fs::path ours_out = work / "out" / (stem + ".ours.webp");

        Run ours;
        rusage before{}, after{};
        // RUSAGE_THREAD counts only the calling thread, so work the thumbnailer does on other
        // threads is not in ours.cpu_ms.
        getrusage(RUSAGE_THREAD, &before);
        const auto start = Clock::now();
        ours.ok = tamsorel::bench::thumbnail_between(src, ours_out).ok();
        ours.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        getrusage(RUSAGE_THREAD, &after);
        ours.cpu_ms = cpu_ms_of(after) - cpu_ms_of(before);
        // Peak memory of one thumbnail in a fresh process: this program with --one.
        ours.rss_kib = run_child({self, "--one", src.string(), ours_out.string()}, report).rss_kib;
        stats[kind]["ours"].add(ours);

        if (have_djpeg && kind == "jpeg") {
            // Timed directly, as a bare process start plus decode; its memory from a second run.
            Run r = run_child({djpeg, "-outfile", "/dev/null", src.string()}, {});
            r.rss_kib = run_child({djpeg, "-outfile", "/dev/null", src.string()}, report).rss_kib;
            stats[kind]["djpeg"].add(r);
            // A ratio above 1 means ours took longer: 30 ms against 20 ms is 1.5.
            wall_ratio.push_back(ours.ms / r.ms);
            cpu_ratio.push_back(ours.cpu_ms / r.cpu_ms);
        }
        if (have_convert) {
            Run r = run_child({convert, src.string(), "-thumbnail", "512x512", "-quality", "80",
                               (work / "out" / (stem + ".magick.webp")).string()},
                              report);
            stats[kind]["magick"].add(r);
            // Counted when ours fails to beat convert on either measure, ties included.
            if (ours.ms >= r.ms || ours.cpu_ms >= r.cpu_ms) ++slower_than_magick;
        }
        if (have_vips) {
            // The bracketed Q=80 on the output name is vips's save-option syntax.
            Run r = run_child({vips, "-s", "512", "-o", (work / "out" / (stem + ".vips.webp[Q=80]")).string(),
                               src.string()},
                              report);
            stats[kind]["vips"].add(r);
            vips_wall_ratio[kind].push_back(ours.ms / r.ms);
            vips_cpu_ratio[kind].push_back(ours.cpu_ms / r.cpu_ms);
        }
    }

    if (!have_vips) std::printf("vipsthumbnail not found (Debian package libvips-tools): no reference figures\n");
    std::printf("%-8s %-7s %6s %11s %11s %11s %10s %15s %9s\n", "kind", "tool", "count", "wall med ms",
                "wall max ms", "cpu med ms", "cpu max ms", "peak MiB (med)", "failures");
    // Kinds come out in name order from the map. Within a kind, the tools follow a fixed order,
    // each only if it ran.
    for (auto& [kind, tools] : stats) {
        for (const char* tool : {"ours", "djpeg", "magick", "vips"}) {
            auto it = tools.find(tool);
            if (it == tools.end()) continue;
            const Stats& st = it->second;
            std::printf("%-8s %-7s %6zu %11.1f %11.1f %11.1f %10.1f %15.1f %9d\n", kind.c_str(), tool, st.ms.size(),
                        median(st.ms), maxv(st.ms), median(st.cpu), maxv(st.cpu), median(st.mib), st.failures);
        }
    }
    // Reached only when djpeg ran on at least one JPEG, so both entries read here already exist
    // and operator[] inserts nothing.
    if (!cpu_ratio.empty()) {
        const Stats& o = stats["jpeg"]["ours"];
        const Stats& d = stats["jpeg"]["djpeg"];
        // Unlike the per-picture median and maximum, the totals ratio weights each photo by its
        // time. Photos taking 10 against 10 ms and 200 against 100 ms give ratios of 1.0 and 2.0,
        // but a total of 210 / 110 ≈ 1.91.
        std::printf("\nours / djpeg per JPEG (target <= 1.5x): cpu time median %.2fx, max %.2fx, all photos together %.2fx;\n"
                    "                                        wall time median %.2fx, max %.2fx, all photos together %.2fx\n",
                    median(cpu_ratio), maxv(cpu_ratio), sum(o.cpu) / sum(d.cpu), median(wall_ratio), maxv(wall_ratio),
                    sum(o.ms) / sum(d.ms));
    }
    if (!vips_cpu_ratio.empty()) {
        std::printf("\nours / vips per picture, medians (target for webp <= 1.0x):\n");
        // One line per picture kind that vips ran on, with the medians of the per-picture ratios.
        for (const auto& [kind, cpu] : vips_cpu_ratio) {
            std::printf("  %-8s cpu time %.2fx, wall time %.2fx\n", kind.c_str(), median(cpu), median(vips_wall_ratio[kind]));
        }
    }
    if (have_convert) std::printf("pictures where ours was not faster than ImageMagick (wall or cpu): %d\n", slower_than_magick);
    std::printf("(cpu = user + system time; for the tools, of the child process with all its threads; for ours,\n"
                " of the calling thread; the kernel counts it in scheduler ticks, so single values are coarse.\n"
                " Wall and cpu times of the tools include their process start; djpeg is timed without the\n"
                " /usr/bin/time hop, ImageMagick and vips with it, which adds a few milliseconds.)\n");
    return 0;
}
