// Thumbnail jobs on 57-byte PNGs that declare an almost 2 GiB text or metadata chunk (tEXt,
// zTXt, iTXt, sPLT, pCAL, sCAL): the time of each job and how far its peak memory rises above
// a job on a valid 1 × 1 PNG, each job in a fresh process.
//
//   bench_declared_size_bench [--work DIR] [--runs N]
//
// Peak memory is what /usr/bin/time reports for `bench_declared_size_bench --one IN OUT`.

#include "bench_child.h"
#include "bench_clock.h"
#include "bench_thumbnail.h"

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using tamsorel::bench::median;
using tamsorel::bench::Run;

std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::string chunk(const std::string& type, const std::string& data, uint32_t declared) {
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), uInt(type.size()));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
    return be32(declared) + type + data + be32(uint32_t(crc));
}

std::string png_with(const std::string& type, uint32_t declared, const std::string& data) {
    const std::string ihdr = be32(1) + be32(1) + std::string{8, 0, 0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr, 13) + chunk(type, data, declared);
}

// One job in a fresh process under /usr/bin/time.
Run run_one(const std::string& self, const fs::path& in, const fs::path& out, const fs::path& report) {
    return tamsorel::bench::run_child({self, "--one", in.string(), out.string()}, report);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--one") return tamsorel::bench::thumbnail_between(argv[2], argv[3]).ok() ? 0 : 1;
    fs::path work = fs::temp_directory_path() / "tamsorel-declared-size-bench";
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--work") work = argv[i + 1];
        else if (a == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    }
    if (::access("/usr/bin/time", X_OK) != 0) {
        std::fprintf(stderr, "needs /usr/bin/time (Debian package time)\n");
        return 1;
    }
    std::string command;
    for (int i = 0; i < argc; ++i) command += std::string(i ? " " : "") + argv[i];
    std::printf("command: %s\n", command.c_str());
    const std::string self = fs::canonical("/proc/self/exe").string();
    fs::create_directories(work);

    // The resting cost: a valid 1 × 1 grey PNG (IHDR, IDAT, IEND).
    const std::string idat = std::string("\x78\x9c\x63\x60\x00\x00\x00\x02\x00\x01", 10);
    const std::string valid = png_with("IDAT", uint32_t(idat.size()), idat) + chunk("IEND", "", 0);
    std::vector<std::pair<std::string, std::string>> files = {{"valid-1x1.png", valid}};
    for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT", "pCAL", "sCAL"}) {
        files.push_back({std::string("huge-") + type + ".png", png_with(type, 0x7FFFFFF0u, std::string(12, 'x'))});
    }
    std::printf("%-16s %6s %12s %12s %15s %10s\n", "file", "bytes", "job med ms", "job max ms", "peak rise MiB", "result");
    double base_kib = 0;
    for (const auto& [name, bytes] : files) {
        const fs::path in = work / name;
        std::ofstream(in, std::ios::binary) << bytes;
        std::vector<double> ms, kib;
        bool ok = false;
        for (int i = 0; i < runs; ++i) {
            const Run r = run_one(self, in, work / (name + ".webp"), work / "time-report.txt");
            ms.push_back(r.ms);
            kib.push_back(double(r.rss_kib));
            ok = r.ok;
        }
        if (name == files.front().first) base_kib = median(kib);
        std::printf("%-16s %6zu %12.1f %12.1f %15.1f %10s\n", name.c_str(), bytes.size(), median(ms),
                    *std::max_element(ms.begin(), ms.end()), (median(kib) - base_kib) / 1024.0,
                    ok ? "thumbnail" : "refused");
    }
    std::printf("(job = a fresh process making one thumbnail, its start included; peak rise = its peak memory\n"
                " minus that of the same job on the valid 1 x 1 PNG; medians of %d runs)\n", runs);
    return 0;
}
