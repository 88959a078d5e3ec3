// Pictures carrying one huge block, imported beside ordinary pictures: how far the program's
// memory rises from the import's start to its last thumbnail, against the limit the thumbnails
// are held to (the budget + 64 MiB; 64 MiB alone for one small picture). Each scenario runs in a
// fresh process of this program, whose peak is reset at the import's start.
//
//   bench_hostile_import_bench [work-folder]
//
// The scenarios: eight WebPs whose VP8X chunk declares 420 MiB, and eight carrying a 420 MiB
// alpha plane, each batch with twelve ordinary pictures; one 64 × 48 WebP carrying a 420 MiB
// chunk of an unknown kind; a one-page PDF carrying a 1.2 GB unused stream with twelve ordinary
// pictures. The files are sparse; the stored copies are not, so the run writes about 8 GB.

#include "bench_app.h"
#include "bench_child.h"
#include "import/png_writer.h"
#include "library/library.h"
#include "thumbnail/memory_budget.h"
#include "util/hardware_threads.h"

#include <nlohmann/json.hpp>
#include <webp/encode.h>

#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <future>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace tamsorel;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::exit(1);
}

std::string le24(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16)}; }
std::string le32(uint32_t v) { return le24(v) + char(v >> 24); }

// A file of its pieces at their offsets, holes between them.
void write_sparse(const fs::path& path, const std::vector<std::pair<uint64_t, std::string>>& pieces, uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot write " + path.string());
    for (const auto& [at, bytes] : pieces) {
        if (::pwrite(fd, bytes.data(), bytes.size(), off_t(at)) != ssize_t(bytes.size())) fail("write failed");
    }
    if (::ftruncate(fd, off_t(size)) != 0) fail("truncate failed");
    ::close(fd);
}

// A 64 × 48 lossy picture chunk, its pixels seeded so that each file is one of its own.
std::string vp8_chunk(int seed) {
    std::vector<uint8_t> px(64 * 48 * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7 + size_t(seed) * 31);
    uint8_t* out = nullptr;
    const size_t size = WebPEncodeRGBA(px.data(), 64, 48, 64 * 4, 90, &out);
    std::string chunk(reinterpret_cast<const char*>(out) + 12, size - 12);
    WebPFree(out);
    return chunk;
}

std::string vp8x_body(uint8_t flags) { return std::string(1, char(flags)) + std::string(3, '\0') + le24(63) + le24(47); }

// A WebP whose `tag` chunk (after `head`, a VP8X of `vp8x_size`) holds `block` zero bytes.
void write_webp(const fs::path& path, int seed, const char* tag, uint64_t block, bool big_vp8x) {
    const std::string picture = vp8_chunk(seed);
    std::string head = "VP8X" + le32(big_vp8x ? uint32_t(10 + block) : 10) + vp8x_body(std::string(tag) == "ALPH" ? 0x10 : 0);
    uint64_t size = 12 + head.size();
    std::vector<std::pair<uint64_t, std::string>> pieces;
    if (!big_vp8x) {
        head += std::string(tag, 4) + le32(uint32_t(block));
        size += 8;
    }
    size += block;
    pieces.emplace_back(size, picture);
    size += picture.size();
    pieces.emplace_back(0, "RIFF" + le32(uint32_t(size - 8)) + "WEBP" + head);
    write_sparse(path, pieces, size);
}

void write_pdf(const fs::path& path, uint64_t stream) {
    std::vector<std::pair<uint64_t, std::string>> pieces;
    std::vector<uint64_t> at;
    uint64_t size = 0;
    auto add = [&](const std::string& s) {
        pieces.emplace_back(size, s);
        size += s.size();
    };
    add("%PDF-1.4\n");
    const char* objects[] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                             "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>"};
    for (int i = 0; i < 3; ++i) {
        at.push_back(size);
        add(std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n");
    }
    at.push_back(size);
    add("4 0 obj\n<< /Length " + std::to_string(stream) + " >>\nstream\n");
    size += stream;
    add("\nendstream\nendobj\n");
    const uint64_t xref = size;
    std::string table = "xref\n0 5\n0000000000 65535 f \n";
    for (uint64_t a : at) {
        char line[32];
        std::snprintf(line, sizeof line, "%010llu 00000 n \n", static_cast<unsigned long long>(a));
        table += line;
    }
    add(table + "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    write_sparse(path, pieces, size);
}

std::vector<fs::path> ordinary(const fs::path& dir, int count, int seed) {
    std::vector<fs::path> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(dir / ("ordinary-" + std::to_string(seed) + "-" + std::to_string(i) + ".png"));
        std::vector<uint8_t> px(640 * 480 * 4);
        for (size_t j = 0; j < px.size(); ++j) px[j] = uint8_t(j * 13 + size_t(i) * 17 + size_t(seed));
        if (const std::string why = import::write_png_file(out.back(), 640, 480, px.data()); !why.empty()) fail(why);
    }
    return out;
}

// Imports `paths` into a fresh library, waits for the last thumbnail, and prints the peak's
// rise over the memory at the import's start.
void run_scenario(const fs::path& work, const std::string& name, const std::vector<fs::path>& paths, uint64_t limit) {
    const fs::path root = work / ("library-" + name + ".tamsorel");
    {
        bench::BenchApp b(default_runtime_threads(), work);
        if (const std::string why = bench::open_fresh_library(b, root); !why.empty()) fail("creating the library: " + why);
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
        const long before = bench::own_status_kib("VmRSS:");
        nlohmann::json list = nlohmann::json::array();
        for (const auto& p : paths) list.push_back(p.string());
        // The import replies from its own task, once every file is recorded.
        std::promise<Reply> reply;
        b.dispatcher.handle(b.app, CommandRequest{"items_import", Payload{nlohmann::json{{"paths", list}}.dump(), false},
                                                  [&](Reply r) { reply.set_value(std::move(r)); }});
        const Reply r = reply.get_future().get();
        if (!r.ok) fail("items_import failed: " + r.json);
        b.runtime.wait_idle();
        const long rise = bench::own_status_kib("VmHWM:") - before;
        std::printf("%-44s peak memory +%ld MiB (limit %ju MiB): %s\n", name.c_str(), rise / 1024, uintmax_t(limit / kMiB),
                    uint64_t(rise) * 1024 < limit ? "within" : "OVER");
    }
    fs::remove_all(root);
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto scenario = bench::scenario_of(argc, argv)) {
        const auto& [work, which, dir] = *scenario;
        const uint64_t budget = default_thumbnail_budget_bytes();
        std::vector<fs::path> paths;
        if (which == "vp8x" || which == "alph") {
            for (int i = 0; i < 8; ++i) {
                paths.push_back(dir / ("big-" + std::to_string(i) + ".webp"));
                write_webp(paths.back(), i, which == "vp8x" ? "VP8X" : "ALPH", 420 * kMiB, which == "vp8x");
            }
            for (const auto& p : ordinary(dir, 12, which == "vp8x" ? 1 : 2)) paths.push_back(p);
            run_scenario(work, "8 WebPs with a 420 MiB " + std::string(which == "vp8x" ? "VP8X" : "ALPH") + " chunk + 12",
                         paths, budget + 64 * kMiB);
        } else if (which == "unknown") {
            paths.push_back(dir / "unknown.webp");
            write_webp(paths.back(), 99, "JUNK", 420 * kMiB, false);
            run_scenario(work, "one 64x48 WebP with a 420 MiB unknown chunk", paths, 64 * kMiB);
        } else if (which == "pdf") {
            paths.push_back(dir / "big-stream.pdf");
            write_pdf(paths.back(), 1200 * 1000 * 1000ull);
            for (const auto& p : ordinary(dir, 12, 3)) paths.push_back(p);
            run_scenario(work, "a PDF with a 1.2 GB unused stream + 12", paths, budget + 64 * kMiB);
        }
        fs::remove_all(dir);
        return 0;
    }
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "tamsorel-hostile-bench";
    fs::create_directories(work);
    std::printf("command: %s %s\n", argv[0], work.c_str());
    std::printf("thumbnail budget %ju MiB, %zu thumbnail workers; each scenario in a fresh process\n",
                uintmax_t(default_thumbnail_budget_bytes() / kMiB), usable_processors() + 1);
    std::fflush(stdout);
    if (const char* failed = bench::run_each_scenario(argv[0], work, {"vp8x", "alph", "unknown", "pdf"})) {
        fail(std::string("scenario ") + failed + " failed");
    }
    return 0;
}
