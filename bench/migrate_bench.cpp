// tamsorel-migrate on an Eagle library of 5 000 generated items (3 000 JPEGs, 1 500 PNGs,
// 500 text files, tags from a pool of 200, 2 % in the Eagle trash), against the floor of
// `cp -r` of the item folders plus `b3sum` of the original files: three pairs run in turns on
// two cores and three on every core, their medians printed.
//
//   ninja -C <build> bench_migrate_bench tamsorel-migrate && <build>/bin/bench_migrate_bench [work-folder]
//
// The Eagle library is made on the first run in the work folder (default: a folder in the
// temporary directory) and reused afterwards; tamsorel-migrate is taken from beside this program.

#include "bench_clock.h"
#include "bench_floor.h"
#include "import/png_writer.h"
#include "library/library.h"

#include <nlohmann/json.hpp>
#include <turbojpeg.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using tamsorel::bench::Clock;
using tamsorel::bench::seconds_since;
using tamsorel::bench::xorshift;

namespace {

constexpr int kItems = 5000;

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

double time_shell(const std::string& command) {
    const auto t = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return seconds_since(t);
}

std::string jpeg_bytes(int index, tjhandle tj) {
    const int w = 800, h = 600;
    std::vector<uint8_t> pixels(size_t(w) * h * 3);
    uint64_t s = 0x9E3779B97F4A7C15ull ^ uint64_t(index + 1) * 0x100000001B3ull;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &pixels[(size_t(y) * w + x) * 3];
            const uint64_t r = xorshift(s);
            p[0] = uint8_t((x + index) ^ (r & 0x1F));
            p[1] = uint8_t((y * 2) ^ ((r >> 8) & 0x1F));
            p[2] = uint8_t(((x * y) >> 6) + ((r >> 16) & 0x1F));
        }
    }
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(tj, pixels.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 85, 0) != 0) std::exit(1);
    std::string bytes(reinterpret_cast<char*>(out), size);
    tjFree(out);
    return bytes;
}

std::string png_bytes(int index, const fs::path& scratch) {
    const uint32_t w = 320, h = 240;
    std::vector<uint8_t> pixels(size_t(w) * h * 4);
    uint64_t s = 0xD1B54A32D192ED03ull ^ uint64_t(index + 1) * 0x9E3779B97F4A7C15ull;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &pixels[(size_t(y) * w + x) * 4];
            const uint64_t r = xorshift(s);
            p[0] = uint8_t(x + index + (r & 0x0F));
            p[1] = uint8_t(y * 3 + index);
            p[2] = uint8_t((x ^ y) + index * 7);
            p[3] = 255;
        }
    }
    fs::remove(scratch);
    if (!tamsorel::import::write_png_file(scratch, w, h, pixels.data()).empty()) std::exit(1);
    std::ifstream in(scratch, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Distinct pictures are costly to encode: 40 of each kind, each copy made unique by bytes after
// its end (which the decoders pass over).
void generate(const fs::path& eagle) {
    const fs::path images = eagle / "images";
    fs::create_directories(images);
    tjhandle tj = tjInitCompress();
    std::vector<std::string> jpegs, pngs;
    for (int i = 0; i < 40; ++i) {
        jpegs.push_back(jpeg_bytes(i, tj));
        pngs.push_back(png_bytes(i, eagle / "scratch.png"));
    }
    tjDestroy(tj);
    fs::remove(eagle / "scratch.png");
    uint64_t s = 42;
    for (int i = 0; i < kItems; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "K%012dEAGLE", i);
        const fs::path folder = images / (std::string(id) + ".info");
        fs::create_directories(folder);
        const std::string unique = "\n#item " + std::to_string(i) + "\n";
        std::string name = "item " + std::to_string(i), ext;
        if (i % 10 < 6) {
            ext = "jpg";
            write(folder / (name + "." + ext), jpegs[size_t(i) % jpegs.size()] + unique);
            write(folder / (name + "_thumbnail.png"), pngs[0]);
        } else if (i % 10 < 9) {
            ext = "png";
            write(folder / (name + "." + ext), pngs[size_t(i) % pngs.size()] + unique);
        } else {
            ext = "txt";
            std::string text;
            for (int l = 0; l < 200; ++l) text += "メモ " + std::to_string(i) + " の行 " + std::to_string(l) + "\n";
            write(folder / (name + "." + ext), text);
        }
        nlohmann::json meta = {{"id", id}, {"name", name}, {"ext", ext}, {"annotation", ""}, {"folders", nlohmann::json::array()}};
        nlohmann::json tags = nlohmann::json::array();
        for (uint64_t n = xorshift(s) % 4; n > 0; --n) tags.push_back("タグ" + std::to_string(xorshift(s) % 200));
        meta["tags"] = tags;
        meta["isDeleted"] = i % 50 == 7;
        write(folder / "metadata.json", meta.dump());
    }
    std::ofstream(eagle / "complete");
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path work = argc >= 2 ? fs::path(argv[1]) : fs::temp_directory_path() / "tamsorel-migrate-bench";
    const fs::path eagle = work / "Bench.library";
    const fs::path migrate = fs::read_symlink("/proc/self/exe").parent_path() / "tamsorel-migrate";
    if (!fs::exists(migrate)) {
        std::fprintf(stderr, "build tamsorel-migrate first: %s\n", migrate.c_str());
        return 1;
    }
    if (!fs::exists(eagle / "complete")) {
        fs::remove_all(eagle);
        std::printf("generating %d Eagle items in %s ...\n", kItems, eagle.c_str());
        const auto t = Clock::now();
        generate(eagle);
        std::printf("generated in %.1f s\n", seconds_since(t));
    }
    std::system("sync");

    // The floor: one copy of the item folders and one hash of every original file; against it the
    // migration into a fresh library, in turns, on two cores and on every core.
    const fs::path copy = work / "cp-copy";
    const fs::path target = work / "Target.tamsorel";
    double cp_s = 0, b3_s = 0, migrate_s = 0;
    std::string summary;
    auto floor_step = [&] {
        fs::remove_all(copy);
        std::system("sync");
        cp_s = time_shell("cp -r " + q(eagle / "images") + " " + q(copy));
        b3_s = time_shell("find " + q(eagle / "images") +
                          " -type f ! -name metadata.json ! -name '*_thumbnail.*' -print0 | xargs -0 b3sum > /dev/null");
        fs::remove_all(copy);
        return cp_s + b3_s;
    };
    auto migrate_step = [&] {
        fs::remove_all(target);
        if (!tamsorel::create_library(target).ok()) {  // closed again at once: the tool opens it
            std::fprintf(stderr, "cannot create %s\n", target.c_str());
            std::exit(1);
        }
        std::system("sync");
        migrate_s = time_shell(q(migrate) + " " + q(eagle) + " " + q(target) + " > " + q(work / "migrate.out") +
                               " 2> /dev/null");
        std::ifstream out(work / "migrate.out");
        std::getline(out, summary);
        fs::remove_all(target);
        return migrate_s;
    };
    const int pairs = 3;
    const std::vector<int> two = tamsorel::bench::two_cpus();
    const auto on_two = tamsorel::bench::compare_with_floor(pairs, two, floor_step, migrate_step);
    const auto on_all = tamsorel::bench::compare_with_floor(pairs, {}, floor_step, migrate_step);

    std::printf("command: %s %s\n", argv[0], work.c_str());
    std::printf("tamsorel-migrate, the last run: %.3f s  (%s)\n", migrate_s, summary.c_str());
    std::printf("floor, the last run: cp -r %.3f s + b3sum %.3f s = %.3f s\n", cp_s, b3_s, cp_s + b3_s);
    tamsorel::bench::print_floor_pair("tamsorel-migrate against cp -r + b3sum", two.empty() ? "two cores (not available)" : "two cores", on_two, pairs);
    const std::string all = std::to_string(tamsorel::bench::usable_cpus()) + " cores";
    tamsorel::bench::print_floor_pair("tamsorel-migrate against cp -r + b3sum", all.c_str(), on_all, pairs);
    return 0;
}
