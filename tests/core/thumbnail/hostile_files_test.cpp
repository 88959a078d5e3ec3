// Files of a few hundred bytes that declare pictures of hundreds of megapixels, one at a time and
// eight at once on the thumbnail workers: the memory the process takes rises by less than the
// thumbnail budget plus 64 MiB over what it held at rest, and every job ends, drawn or refused
// with a clear error. And the budget itself: reservations wait their turn, and one that could
// never fit is refused at once.

#include "thumb_fixtures.h"
#include "temp_dir.h"
#include "thumbnail/jobs/ordered_render.h"
#include "thumbnail/memory_budget.h"
#include "thumbnail/thumbnail.h"
#include "util/concat.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

namespace tamsorel {
namespace {

using Clock = std::chrono::steady_clock;
using testing::TempDir;

std::string le16(uint16_t v) { return {char(v), char(v >> 8)}; }
std::string le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// A BMP of `width` × `height` pixels whose RLE8 or RLE4 stream sets 255 of them and ends: 54
// bytes of headers, one palette entry and six bytes of pixel data.
std::string rle_bmp(uint32_t width, uint32_t height, bool four) {
    const std::string palette = {char(0x30), char(0x60), char(0x90), 0};
    const std::string rle = {char(0xFF), four ? char(0x00) : char(0x00), 0, 0, 0, 1};
    const uint32_t offset = 14 + 40 + uint32_t(palette.size());
    return "BM" + le32(offset + uint32_t(rle.size())) + le32(0) + le32(offset) + le32(40) + le32(width) + le32(height) +
           le16(1) + le16(four ? 4 : 8) + le32(four ? 2 : 1) + le32(uint32_t(rle.size())) + le32(2835) + le32(2835) +
           le32(1) + le32(0) + palette + rle;
}

// A palette TIFF of 16 000 × 8 000 pixels in one LZW strip: eight bands of colour, which LZW
// packs into about 110 KB.
void write_palette_tiff(const std::filesystem::path& path) {
    const uint32_t w = 16000, h = 8000;
    TIFF* t = testing::start_tiff(path, w, h, 1, 8, PHOTOMETRIC_PALETTE);
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    std::vector<uint16_t> r(256), g(256), b(256);
    for (int i = 0; i < 256; ++i) r[size_t(i)] = uint16_t(i * 257), g[size_t(i)] = uint16_t((255 - i) * 257), b[size_t(i)] = 0x8080;
    TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    std::vector<uint8_t> row(w);
    for (uint32_t y = 0; y < h; ++y) {
        std::fill(row.begin(), row.end(), uint8_t(y / 1000 * 29));
        ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
    }
    TIFFClose(t);
}

struct Hostile {
    std::string name;
    std::filesystem::path file;
    bool refused = false;  // its decode alone needs more than the budget
    // Up to how many copies at once take less than the slack below: the decoder holds a row or
    // a small frame, and the resize a band of rows, so only a band as wide as the picture adds up.
    size_t within_slack_up_to = 8;
};

std::vector<Hostile> make_hostile_files(const std::filesystem::path& dir) {
    std::vector<Hostile> files = {
        {"RLE8 BMP 16384x10922", dir / "rle8.bmp"},
        {"RLE4 BMP 16384x10922", dir / "rle4.bmp"},
        // Its coefficients, 2 bytes a pixel, are held whole: 200 MB, so that eight at once
        // would take more than any budget (at most 1 GiB) and the slack.
        {"progressive JPEG 10000x10000", dir / "progressive.jpg", false, 0},
        {"palette TIFF 16000x8000", dir / "palette.tif"},
        // 536 MB as RGB, within the decode limit; its coefficients, 6 bytes a pixel, are not.
        {"progressive JPEG 13370x13370", dir / "progressive-colour.jpg", true, 0},
        // A logical screen of 520 MB as RGBA around one pixel: the resize's band of its rows
        // is 33 MB.
        {"GIF screen 65000x2000", dir / "wide-screen.gif", false, 1},
        // A canvas of 256 MB as RGBA around one pixel.
        {"animated WebP canvas 8000x8000", dir / "wide-canvas.webp"},
    };
    testing::write_file(files[0].file, rle_bmp(16384, 10922, false));
    testing::write_file(files[1].file, rle_bmp(16384, 10922, true));
    testing::write_file(files[2].file, testing::jpeg_declaring(10000, false, true));
    write_palette_tiff(files[3].file);
    testing::write_file(files[4].file, testing::jpeg_declaring(13370, true, true));
    testing::write_file(files[5].file, std::string("GIF89a") + le16(65000) + le16(2000) + std::string("\x80\x00\x00", 3) +
                                           std::string(6, '\0') + std::string(",\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10) +
                                           std::string("\x02\x02\x44\x01\x00", 5) + ";");
    testing::write_file(files[6].file, testing::animated_webp(8000, 8000, {{0, 0, 1, 1, {200, 100, 50, 255}, true}}));
    for (const Hostile& f : files) {
        std::printf("[hostile files] %-30s %8ju bytes\n", f.name.c_str(), uintmax_t(std::filesystem::file_size(f.file)));
    }
    return files;
}

// The memory every decode at once may take beyond the budget: rows in flight, the encoder, the
// threads' stacks.
constexpr long kSlackKiB = 64 * 1024;

TEST(HostileFiles, OneAtATimeAndEightAtOnceStayWithinTheBudget) {
    TempDir dir;
    const std::vector<Hostile> files = make_hostile_files(dir.path());
    ASSERT_FALSE(HasFatalFailure());
    const long budget_kib = long(default_thumbnail_budget_bytes() / 1024);
    std::printf("[hostile files] thumbnail budget %ld MiB\n", budget_kib / 1024);

    for (const Hostile& f : files) {
        SCOPED_TRACE(f.name);
        // One alone, then eight copies at once on a fresh set of workers (a forked child has
        // none of its parent's threads). The sanitizer build, which measures no memory, reads
        // each file once.
        const std::vector<size_t> rounds = testing::kSanitized ? std::vector<size_t>{1} : std::vector<size_t>{1, 8};
        for (const size_t copies : rounds) {
            std::vector<ThumbnailJob> jobs;
            for (size_t i = 0; i < copies; ++i) {
                const std::string copy = std::to_string(i) + "-" + f.file.filename().string();
                std::filesystem::copy_file(f.file, dir / copy, std::filesystem::copy_options::overwrite_existing);
                jobs.push_back({std::to_string(i), StoredPath{dir.path(), copy}, StoredPath{dir.path(), std::to_string(i) + ".webp"}});
            }
            const testing::ChildOutcome run = testing::in_child([&] {
                // One worker a copy, however many cores the machine has.
                ThumbnailWorkers workers(copies);
                const auto started = Clock::now();
                bool clean = true;
                std::string line, refusal;
                render_in_job_order(workers, jobs, [&](const ThumbnailJob&, Result<WebPBytes> picture) {
                    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
                    line += concat(" ", std::to_string(ms), picture.ok() ? "" : "(refused)");
                    const bool too_large =
                        !picture.ok() && picture.error().message().rfind("サムネイル生成に失敗: 画像が大きすぎます", 0) == 0;
                    clean = clean && (f.refused ? too_large : picture.ok());
                    if (!picture.ok()) refusal = picture.error().message();
                });
                if (!refusal.empty()) line += ": " + refusal;
                std::printf("[hostile files] %-30s x%zu ended after ms:%s\n", f.name.c_str(), copies, line.c_str());
                std::fflush(stdout);
                return clean;
            });
            ASSERT_TRUE(run.completed);
            EXPECT_TRUE(run.made) << (f.refused ? "a job was not refused as too large" : "a job was not drawn");
            std::printf("[hostile files] %-30s x%zu peak memory +%ld MiB\n", f.name.c_str(), copies, run.rss_rise_kib / 1024);
            if (!testing::kSanitized) {
                EXPECT_LT(run.rss_rise_kib, budget_kib + kSlackKiB) << copies << " at once";
                // The rows of a BMP or a TIFF in strips go straight into the resize, and a GIF
                // or an animation keeps only its frame.
                if (copies <= f.within_slack_up_to) {
                    EXPECT_LT(run.rss_rise_kib, kSlackKiB) << copies << " at once";
                }
            }
        }
    }
}

TEST(MemoryBudget, WithoutPatienceReservationsWaitTheirTurnAndOneThatCanNeverFitIsRefused) {
    MemoryBudget budget(100, MemoryBudget::Clock::duration::zero());
    EXPECT_FALSE(budget.reserve(101).has_value());
    std::optional<MemoryBudget::Reservation> first = budget.reserve(60);
    ASSERT_TRUE(first.has_value());

    // 50 does not fit beside 60; 30 would, but comes after the 50 and waits behind it. A caller
    // counts as waiting only once it has found no room (the count and the test share one lock).
    std::atomic<int> granted{0};
    std::thread second([&] {
        auto r = budget.reserve(50);
        ++granted;
    });
    while (budget.waiting() < 1) std::this_thread::yield();
    std::thread third([&] {
        auto r = budget.reserve(30);
        ++granted;
    });
    while (budget.waiting() < 2) std::this_thread::yield();
    EXPECT_EQ(granted.load(), 0);
    EXPECT_EQ(budget.reserved(), 60u);

    // Released, both go through.
    first.reset();
    second.join();
    third.join();
    EXPECT_EQ(granted.load(), 2);
    EXPECT_EQ(budget.reserved(), 0u);
    EXPECT_EQ(budget.waiting(), 0u);
}

TEST(MemoryBudget, TheProcessBudgetIsAQuarterOfTheMachineAtMostOneGibibyte) {
    const uint64_t budget = default_thumbnail_budget_bytes();
    EXPECT_LE(budget, uint64_t(1) << 30);
    EXPECT_GE(budget, uint64_t(64) << 20);
    const ThumbnailWorkers workers;  // as the program makes them
    EXPECT_EQ(workers.budget.capacity(), budget);
}

}  // namespace
}  // namespace tamsorel
