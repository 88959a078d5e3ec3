// Files that declare far more than they hold (a chunk, a strip, a tag, the pixel data): each
// thumbnail fails or is drawn without the memory those declarations ask for. Every file is
// made by a fresh child process, whose own peak memory is the measure, with zeroed memory
// committed as it is allocated so that the figure holds on any kernel.

#include "thumb_fixtures.h"
#include "temp_dir.h"
#include "thumbnail/thumbnail.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace tamsorel {
namespace {

using testing::ChildOutcome;
using testing::in_child;
using testing::TempDir;

std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string le16(uint16_t v) { return {char(v), char(v >> 8)}; }
std::string le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// A PNG chunk with its CRC; `declared` replaces the length field when given.
std::string png_chunk(const std::string& type, const std::string& data, std::optional<uint32_t> declared = {}) {
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), uInt(type.size()));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
    return be32(declared.value_or(uint32_t(data.size()))) + type + data + be32(uint32_t(crc));
}

// A 1 × 1 grey PNG header followed by one chunk of `type` that declares almost 2 GiB but holds
// 12 bytes: 57 bytes in all.
std::string huge_chunk_png(const std::string& type) {
    const std::string ihdr = be32(1) + be32(1) + std::string{8, 0, 0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) +
           png_chunk(type, std::string(12, 'x'), 0x7FFFFFF0u);
}

// A 54-byte BMP whose header declares `w` × `h` 24-bit pixels and holds none of them.
std::string empty_bmp(uint32_t w, uint32_t h) {
    return "BM" + le32(54) + le32(0) + le32(54) + le32(40) + le32(w) + le32(h) + le16(1) + le16(24) + le32(0) +
           le32(0) + le32(2835) + le32(2835) + le32(0) + le32(0);
}

// A GIF whose logical screen is 65 000 × 2 000 (about 500 MB as RGBA, inside the decode
// budget) with one 1 × 1 frame.
std::string wide_screen_gif() {
    return std::string("GIF89a") + le16(65000) + le16(2000) + std::string("\x80\x00\x00", 3) +
           std::string(6, '\0') + std::string(",\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10) +
           std::string("\x02\x02\x44\x01\x00", 5) + ";";
}

// An animated WebP whose canvas is 8 000 × 8 000 (256 MB as RGBA) and whose only frame is one
// pixel.
std::string wide_canvas_webp() {
    return testing::animated_webp(8000, 8000, {{0, 0, 1, 1, {200, 100, 50, 255}, true}});
}

TEST(DeclaredSizes, ThumbnailsNeverCostWhatAFileOnlyDeclares) {
    TempDir dir;
    struct Case {
        std::string name;
        std::string bytes;
    };
    std::vector<Case> cases;
    for (const char* type : {"tEXt", "zTXt", "iTXt", "sPLT", "pCAL", "sCAL"}) {
        cases.push_back({std::string("huge-") + type + ".png", huge_chunk_png(type)});
        ASSERT_EQ(cases.back().bytes.size(), 57u);
    }
    cases.push_back({"huge-strip.tif", testing::tiny_tiff(0x7FFFFFF0u)});
    // An ImageDescription that claims 2 GiB of text at an offset past the end of the file.
    cases.push_back({"huge-tag.tif", testing::tiny_tiff(256, {{270, 2, 0x7FFFFFF0u, 4096}})});
    cases.push_back({"no-pixel-data.bmp", empty_bmp(10000, 10000)});
    cases.push_back({"wide-screen.gif", wide_screen_gif()});
    cases.push_back({"wide-canvas.webp", wide_canvas_webp()});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_file(dir / c.name, c.bytes);
        const auto target = dir / (c.name + ".webp");
        const ChildOutcome run = in_child([&] { return testing::thumbnail_between(dir / c.name, target).ok(); });
        ASSERT_TRUE(run.completed);
        EXPECT_LT(run.rss_rise_kib, 64 * 1024) << "peak memory rose by " << run.rss_rise_kib << " KiB";
        std::printf("[declared sizes] %-20s %s, peak memory +%ld KiB\n", c.name.c_str(),
                    run.made ? "thumbnail made" : "refused", run.rss_rise_kib);
    }
}

}  // namespace
}  // namespace tamsorel
