// WebP files that ask for memory in ways their header does not show: a chunk of hundreds of MiB
// beside a small picture, and a lossless picture whose codes come in 65 536 groups. Each
// thumbnail is made in a fresh child process, whose peak memory is the measure, with zeroed
// memory committed as it is allocated so that the figure holds on any kernel.

#include "thumb_fixtures.h"
#include "temp_dir.h"
#include "vp8l_writer.h"
#include "thumbnail/decoders.h"
#include "thumbnail/memory_budget.h"

#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <fstream>
#include <string>
#include <vector>

namespace tamsorel {
namespace {

using testing::ChildOutcome;
using testing::in_child;
using testing::PrefixCode;
using testing::prefix_code;
using testing::TempDir;
using testing::Vp8lWriter;

std::string le24(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16)}; }
std::string le32(uint32_t v) { return le24(v) + char(v >> 24); }

std::vector<uint8_t> gradient(int w, int h) {
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(size_t(y) * w + x) * 4];
            p[0] = uint8_t(x * 4), p[1] = uint8_t(y * 5), p[2] = 128, p[3] = 255;
        }
    }
    return px;
}

// The chunks after the RIFF header of a simple file libwebp encoded: its picture chunk.
std::string picture_chunk(bool lossless) {
    const std::vector<uint8_t> px = gradient(64, 48);
    uint8_t* out = nullptr;
    const size_t size = lossless ? WebPEncodeLosslessRGBA(px.data(), 64, 48, 64 * 4, &out)
                                 : WebPEncodeRGBA(px.data(), 64, 48, 64 * 4, 90, &out);
    std::string chunk(reinterpret_cast<const char*>(out) + 12, size - 12);
    WebPFree(out);
    return chunk;
}

std::string vp8x(uint8_t flags, uint32_t w, uint32_t h) {
    return "VP8X" + le32(10) + std::string(1, char(flags)) + std::string(3, '\0') + le24(w - 1) + le24(h - 1);
}

// A file of `before`, `hole` zero bytes (a hole: the test's disk holds none of them), then
// `after`.
void write_with_hole(const std::filesystem::path& path, const std::string& before, uint64_t hole, const std::string& after) {
    testing::write_file(path, before);
    std::filesystem::resize_file(path, before.size() + hole);
    std::ofstream(path, std::ios::binary | std::ios::app) << after;
}

TEST(WebpMemory, AHugeChunkBesideTheThumbnailIsNeverRead) {
    TempDir dir;
    constexpr uint32_t kJunk = 420u << 20;
    const std::string junk_head = "JUNK" + le32(kJunk);
    struct Case {
        std::string name;
        std::string before, after;  // around the junk chunk's payload, RIFF header not yet first
    };
    const std::string lossless = picture_chunk(true), lossy = picture_chunk(false);
    std::string animated = testing::animated_webp(64, 48, {{0, 0, 64, 48, gradient(64, 48), true}});
    ASSERT_FALSE(animated.empty());
    const std::string anim_head = animated.substr(12, 18 + 14);  // VP8X and ANIM
    // EXIF data of one field: the picture turned a quarter clockwise.
    const std::string tiff = "II*" + std::string(1, '\0') + le32(8) + std::string("\x01\x00\x12\x01\x03\x00", 6) + le32(1) +
                             std::string("\x06\x00\x00\x00", 4) + le32(0);
    const std::string exif = "EXIF" + le32(uint32_t(tiff.size())) + tiff;
    const std::vector<Case> cases = {
        {"junk-before-lossless.webp", vp8x(0, 64, 48) + junk_head, lossless},
        {"junk-before-exif.webp", vp8x(0x08, 64, 48) + lossless + junk_head, exif},
        {"junk-after-lossless.webp", vp8x(0, 64, 48) + lossless + junk_head, ""},
        {"junk-before-lossy.webp", vp8x(0, 64, 48) + junk_head, lossy},
        {"junk-before-first-frame.webp", anim_head + junk_head, animated.substr(12 + 32)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t riff = uint32_t(4 + c.before.size() + kJunk + c.after.size());
        write_with_hole(dir / c.name, "RIFF" + le32(riff) + "WEBP" + c.before, kJunk, c.after);
        const auto target = dir / (c.name + ".webp");
        const ChildOutcome run = in_child([&] { return testing::thumbnail_between(dir / c.name, target).ok(); });
        ASSERT_TRUE(run.completed);
        EXPECT_TRUE(run.made);
        if (!testing::kSanitized) {
            EXPECT_LT(run.rss_rise_kib, 64 * 1024) << "peak memory rose by " << run.rss_rise_kib << " KiB";
        }
        std::printf("[webp memory] %-30s %s, peak memory +%ld KiB\n", c.name.c_str(), run.made ? "thumbnail made" : "failed",
                    run.rss_rise_kib);
        if (run.made) {
            const testing::Picture thumb = testing::read_webp(target);
            ASSERT_GT(thumb.width, 0);
            // The gradient's middle: red and green about half way, blue 128; turned when EXIF says so.
            EXPECT_TRUE(testing::near(thumb.at(thumb.width / 2, thumb.height / 2), {128, 120, 128}, 30));
            EXPECT_EQ(thumb.width > thumb.height, c.after != exif);
        }
    }
}

// A 4097 × 4097 lossless stream, black but for nothing, whose codes come in 65 536 groups, each
// large: a literal takes nine bits of green and eight of each other channel. The choice picture
// names every group when `every_group`, else group 0 but for its last block, which names 65 535.
// The pixels are one literal and then copies of the pixel before, 4 096 at a time.
std::string many_groups_stream(bool every_group) {
    constexpr uint32_t kSide = 4097;
    Vp8lWriter w;
    w.header(kSide, kSide);
    w.bits(0, 1);  // no transform
    w.bits(0, 1);  // no colour cache
    w.bits(1, 1);  // groups chosen by a picture
    const int group_bits = every_group ? 2 : 9;
    w.bits(uint32_t(group_bits - 2), 3);
    const uint32_t blocks_wide = (kSide + (1u << group_bits) - 1) >> group_bits;
    const uint64_t blocks = uint64_t(blocks_wide) * blocks_wide;
    // The choice: the group's low byte in green, its high byte in red.
    std::vector<uint8_t> green_lengths(280, 0), byte_lengths(256, 0);
    if (every_group) {
        std::fill_n(green_lengths.begin(), 256, 8);
        std::fill(byte_lengths.begin(), byte_lengths.end(), 8);
    } else {
        green_lengths[0] = green_lengths[255] = 1;
        byte_lengths[0] = byte_lengths[255] = 1;
    }
    std::vector<uint8_t> zero(256, 0);
    zero[0] = 1;
    std::vector<uint8_t> distance_zero(40, 0);
    distance_zero[0] = 1;
    const PrefixCode choice_green = prefix_code(green_lengths), choice_red = prefix_code(byte_lengths);
    const PrefixCode only_zero = prefix_code(zero), only_distance_zero = prefix_code(distance_zero);
    w.bits(0, 1);  // the choice has no colour cache
    w.code(choice_green), w.code(choice_red), w.code(only_zero), w.code(only_zero), w.code(only_distance_zero);
    for (uint64_t b = 0; b < blocks; ++b) {
        const uint32_t group = every_group ? uint32_t(b & 0xffff) : b + 1 == blocks ? 0xffff : 0;
        w.symbol(choice_green, int(group & 0xff));
        w.symbol(choice_red, int(group >> 8));
    }
    // Each group's codes: literals of nine bits, copy lengths of five or six, channels of eight.
    std::vector<uint8_t> green(280, 9);
    std::fill(green.begin() + 256, green.begin() + 264, 5);
    std::fill(green.begin() + 264, green.end(), 6);
    std::vector<uint8_t> distance_one(40, 0);
    distance_one[1] = 1;  // distance code 2: the pixel before
    const PrefixCode main_green = prefix_code(green), channel = prefix_code(std::vector<uint8_t>(256, 8));
    const PrefixCode distance = prefix_code(distance_one);
    for (uint32_t g = 0; g < 65536; ++g) {
        w.code(main_green), w.code(channel), w.code(channel), w.code(channel), w.code(distance);
    }
    // One black pixel, then 4 098 copies of 4 096 pixels (length symbol 23 with ten extra bits).
    w.symbol(main_green, 0), w.symbol(channel, 0), w.symbol(channel, 0), w.symbol(channel, 255);
    for (int i = 0; i < 4098; ++i) {
        w.symbol(main_green, 256 + 23);
        w.bits(1023, 10);
        w.symbol(distance, 1);
    }
    return w.bytes();
}

TEST(WebpMemory, CodeGroupsNoBlockUsesCostNothing) {
    TempDir dir;
    const std::string file = testing::vp8l_file(many_groups_stream(false));
    // libwebp reads it: the fixture is a valid picture.
    int w = 0, h = 0;
    uint8_t* theirs = WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &w, &h);
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(w, 4097);
    EXPECT_EQ(theirs[size_t(4096) * 4097 * 4 + 4096 * 4 + 3], 255);
    WebPFree(theirs);

    testing::write_file(dir / "groups.webp", file);
    const auto target = dir / "groups.thumb.webp";
    const ChildOutcome run = in_child([&] { return testing::thumbnail_between(dir / "groups.webp", target).ok(); });
    ASSERT_TRUE(run.completed);
    EXPECT_TRUE(run.made);
    if (!testing::kSanitized) {
        EXPECT_LT(run.rss_rise_kib, 128 * 1024) << "peak memory rose by " << run.rss_rise_kib << " KiB";
    }
    std::printf("[webp memory] groups.webp (%zu bytes) %s, peak memory +%ld KiB\n", file.size(),
                run.made ? "thumbnail made" : "failed", run.rss_rise_kib);
    const testing::Picture thumb = testing::read_webp(target);
    ASSERT_GT(thumb.width, 0);
    EXPECT_TRUE(testing::near(thumb.at(thumb.width / 2, thumb.height / 2), {0, 0, 0}, 2));
}

TEST(WebpMemory, CodesThatAloneExceedTheBudgetAreRefused) {
    TempDir dir;
    testing::write_file(dir / "every-group.webp", testing::vp8l_file(many_groups_stream(true)));
    MemoryBudget budget(256 * kMiB);
    const auto refused = decode_fitted(dir / "every-group.webp", budget);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message().rfind("サムネイル生成に失敗: 画像が大きすぎます (4097×4097, 展開に ", 0), 0u)
        << refused.error().message();
    EXPECT_EQ(budget.reserved(), 0u);
}

}  // namespace
}  // namespace tamsorel
