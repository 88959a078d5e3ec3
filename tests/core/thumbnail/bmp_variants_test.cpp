// The BMP forms that common tools write and read, each decoded to the pixels ImageMagick draws
// for the same file (GdkPixbuf's for OS/2 2.x palettes of 4-byte entries, which ImageMagick
// reads as 3-byte entries). ImageMagick writes the forms it can; the others are written here byte by
// byte.

#include "thumb_fixtures.h"
#include "temp_dir.h"
#include "thumbnail/decoders.h"
#include "thumbnail/thumbnail.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace tamsorel {
namespace {

using testing::run_tool;
using testing::TempDir;

std::string le16(uint16_t v) { return {char(v), char(v >> 8)}; }
std::string le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// A BMP written field by field. Palette entries are B, G, R (and a zero byte unless the header
// is OS/2 1.x's 12 bytes). `masks` follow a 40-byte header; `gap` bytes lie between the palette
// and the pixels.
struct Bmp {
    int32_t width = 0, height = 0;
    uint16_t bpp = 24;
    uint32_t compression = 0;
    uint32_t header = 40;
    std::vector<std::array<uint8_t, 3>> palette;
    std::optional<uint32_t> colours_used;  // the header's count; the palette's size by default
    std::string masks;
    size_t gap = 0;
    std::string pixels;

    std::string bytes() const {
        std::string pal;
        for (const auto& e : palette) {
            pal += std::string{char(e[0]), char(e[1]), char(e[2])};
            if (header != 12) pal += '\0';
        }
        std::string dib;
        if (header == 12) {
            dib = le32(12) + le16(uint16_t(width)) + le16(uint16_t(height)) + le16(1) + le16(bpp);
        } else {
            dib = le32(header) + le32(uint32_t(width)) + le32(uint32_t(height)) + le16(1) + le16(bpp) +
                  le32(compression) + le32(uint32_t(pixels.size())) + le32(2835) + le32(2835) +
                  le32(colours_used.value_or(uint32_t(palette.size()))) + le32(0);
            dib.resize(header, '\0');
        }
        const uint32_t offset = uint32_t(14 + dib.size() + masks.size() + pal.size() + gap);
        return "BM" + le32(offset + uint32_t(pixels.size())) + le32(0) + le32(offset) + dib + masks + pal +
               std::string(gap, '\0') + pixels;
    }
};

// Rows of `bpp`-bit samples, each padded to 4 bytes; `value(x, y)` is the sample of stored row y.
std::string rows(int w, int h, int bpp, const std::function<uint32_t(int, int)>& value) {
    std::string out;
    const size_t stride = (size_t(w) * bpp + 31) / 32 * 4;
    for (int y = 0; y < h; ++y) {
        std::string row(stride, '\0');
        for (int x = 0; x < w; ++x) {
            const uint32_t v = value(x, y);
            if (bpp < 8) {
                const int per = 8 / bpp, shift = 8 - bpp * (x % per + 1);
                row[size_t(x / per)] = char(uint8_t(row[size_t(x / per)]) | uint8_t(v << shift));
            } else {
                for (int b = 0; b < bpp / 8; ++b) row[size_t(x) * (bpp / 8) + b] = char(v >> (8 * b));
            }
        }
        out += row;
    }
    return out;
}

std::vector<std::array<uint8_t, 3>> ramp_palette(int n) {
    std::vector<std::array<uint8_t, 3>> p;
    for (int i = 0; i < n; ++i) p.push_back({uint8_t(255 - i * 255 / (n - 1)), uint8_t(i * 37 % 256), uint8_t(i * 255 / (n - 1))});
    return p;
}

void expect_like_reference(const std::filesystem::path& file, int tolerance,
                           testing::Reference ref = testing::Reference::Magick) {
    SCOPED_TRACE(file.filename().string());
    auto decoded = decode_image(file);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    testing::expect_rgba_near(*decoded, testing::reference_rgba(file, ref, std::max(decoded->width, decoded->height)),
                              tolerance);
}

TEST(DecodeBmp, VariantsMatchImageMagick) {
    TempDir dir;
    // Written by ImageMagick.
    const std::string gradient = "gradient:red-blue";
    struct Made {
        const char* name;
        std::vector<std::string> args;
    };
    const Made made[] = {
        {"pal1.bmp", {"-size", "37x23", gradient, "-colors", "2", "-type", "Palette", "BMP3:"}},
        {"pal4.bmp", {"-size", "37x23", gradient, "-colors", "14", "-type", "Palette", "-compress", "None", "BMP3:"}},
        {"pal8.bmp", {"-size", "37x23", gradient, "-colors", "100", "-type", "Palette", "-compress", "None", "BMP3:"}},
        {"rle8.bmp", {"-size", "37x23", gradient, "-colors", "100", "-type", "Palette", "-compress", "RLE", "BMP3:"}},
        {"os2v1.bmp", {"-size", "37x23", gradient, "-colors", "100", "-type", "Palette", "BMP2:"}},
        {"rgb24.bmp", {"-size", "37x23", "plasma:", "-seed", "3", "BMP3:"}},
        {"rgb565.bmp", {"-size", "37x23", gradient, "-define", "bmp:subtype=RGB565", "BMP:"}},
        {"rgb555.bmp", {"-size", "37x23", gradient, "-define", "bmp:subtype=RGB555", "BMP:"}},
        {"argb32.bmp", {"-size", "37x23", "gradient:red-none", "-define", "bmp:format=bmp4", "BMP:"}},
    };
    for (const Made& m : made) {
        std::vector<std::string> argv = {"convert"};
        argv.insert(argv.end(), m.args.begin(), m.args.end() - 1);
        argv.push_back(m.args.back() + (dir / m.name).string());
        run_tool(argv);
    }

    // Written here: the forms ImageMagick does not write.
    const int w = 13, h = 7;
    auto pattern = [](int x, int y) { return uint32_t((x * 3 + y * 5) % 16); };
    std::vector<std::pair<std::string, Bmp>> written;
    // RLE4: runs of two alternating colours, a literal run, end of line, end of bitmap.
    {
        std::string rle;
        for (int y = 0; y < h; ++y) {
            rle += std::string{char(6), char(0x1 << 4 | (y % 16))};  // 6 pixels alternating 1 and y
            rle += std::string{0, char(5), char(0x23), char(0x45), char(0x60), 0};  // literal 2 3 4 5 6, padded
            rle += std::string{char(2), char(0xAB)};
            rle += std::string{0, 0};  // end of line
        }
        rle += std::string{0, 1};
        written.push_back({"rle4.bmp", Bmp{w, h, 4, 2, 40, ramp_palette(16), {}, "", 0, rle}});
    }
    // RLE8 with a delta that leaves pixels unset, and an early end of bitmap.
    {
        // (ImageMagick reads a fixed amount of data whatever the stream holds: hence the tail.)
        std::string rle = std::string{char(4), char(3)} + std::string{0, 2, char(3), char(1)} +
                          std::string{char(5), char(7), 0, 0} + std::string{0, char(3), 9, 10, 11, 0, 0, 1} +
                          std::string(64, '\0');
        written.push_back({"rle8-delta.bmp", Bmp{w, h, 8, 1, 40, ramp_palette(16), {}, "", 0, rle}});
    }
    // OS/2 2.x header of 64 bytes, 8-bit palette of 4-byte entries (ImageMagick reads them as
    // 3-byte entries, as in OS/2 1.x files).
    written.push_back({"os2v2.bmp", Bmp{w, h, 8, 0, 64, ramp_palette(16), {}, "", 0, rows(w, h, 8, pattern)}});
    // 24-bit and 16-bit files that carry a palette, which is ignored.
    written.push_back({"rgb24pal.bmp", Bmp{w, h, 24, 0, 40, ramp_palette(16), {}, "", 0,
                                           rows(w, h, 24, [](int x, int y) { return uint32_t(x * 19 << 16 | y * 36 << 8 | (x + y) * 9); })}});
    written.push_back({"rgb16pal.bmp", Bmp{w, h, 16, 3, 40, ramp_palette(16), {}, le32(0xF800) + le32(0x07E0) + le32(0x001F), 0,
                                           rows(w, h, 16, [](int x, int y) { return uint32_t(x << 12 | y << 6 | (x + y)); })}});
    // 32-bit bit fields in an unusual order, with no alpha mask.
    written.push_back({"rgb32bf.bmp", Bmp{w, h, 32, 3, 40, {}, {}, le32(0x000003FF) + le32(0x000FFC00) + le32(0x3FF00000), 0,
                                          rows(w, h, 32, [](int x, int y) { return uint32_t(x * 70) | uint32_t(y * 140) << 10 | uint32_t((x * y) % 1024) << 20; })}});
    // Pixel data placed past the palette.
    written.push_back({"gap.bmp", Bmp{w, h, 4, 0, 40, ramp_palette(16), {}, "", 40, rows(w, h, 4, pattern)}});
    // Top-down rows (negative height).
    written.push_back({"topdown.bmp", Bmp{w, -h, 4, 0, 40, ramp_palette(16), {}, "", 0, rows(w, h, 4, pattern)}});
    // A palette of 5 colours in a 4-bit file whose pixels use indices up to 15.
    written.push_back({"short-palette.bmp", Bmp{w, h, 4, 0, 40, ramp_palette(5), {}, "", 0, rows(w, h, 4, pattern)}});

    for (const auto& [name, bmp] : written) testing::write_file(dir / name, bmp.bytes());

    // Channels scaled up from fewer than 8 bits may round one step apart.
    for (const Made& m : made) expect_like_reference(dir / m.name, std::string(m.name).starts_with("rgb5") ? 1 : 0);
    for (const auto& [name, bmp] : written) {
        expect_like_reference(dir / name, name.starts_with("rgb16") || name.starts_with("rgb32") ? 1 : 0,
                              name == "os2v2.bmp" ? testing::Reference::Pixbuf : testing::Reference::Magick);
    }

    // And a top-down file gets its thumbnail, the right way up.
    ASSERT_TRUE(testing::thumbnail_between(dir / "topdown.bmp", dir / "topdown.webp").ok());
    testing::Picture thumb = testing::read_webp(dir / "topdown.webp");
    EXPECT_EQ(thumb.width, 512);
}

// A file cut short keeps the rows it holds (the first ones it stores: the bottom rows of a
// bottom-up file), every lost row transparent; one that holds no whole row is refused.
TEST(DecodeBmp, ACutShortFileKeepsItsRowsAndLosesTheRest) {
    TempDir dir;
    const int w = 13, h = 9;
    auto pattern = [](int x, int y) { return uint32_t((x * 3 + y * 5) % 16); };
    auto colour = [](int x, int y) { return uint32_t(x * 19 << 16 | y * 28 << 8 | (x + y) * 9); };
    struct Case {
        std::string name;
        Bmp bmp;
    };
    const std::vector<Case> cases = {
        {"rgb24.bmp", Bmp{w, h, 24, 0, 40, {}, {}, "", 0, rows(w, h, 24, colour)}},
        {"rgb32.bmp", Bmp{w, h, 32, 0, 40, {}, {}, "", 0, rows(w, h, 32, colour)}},
        {"pal8-topdown.bmp", Bmp{w, -h, 8, 0, 40, ramp_palette(16), {}, "", 0, rows(w, h, 8, pattern)}},
        {"pal4.bmp", Bmp{w, h, 4, 0, 40, ramp_palette(16), {}, "", 0, rows(w, h, 4, pattern)}},
        {"rgb16-fields.bmp", Bmp{w, h, 16, 3, 40, {}, {}, le32(0xF800) + le32(0x07E0) + le32(0x001F), 0,
                                 rows(w, h, 16, [](int x, int y) { return uint32_t(x << 12 | y << 6 | (x + y)); })}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t stride = c.bmp.pixels.size() / h;
        const int kept = 4;
        testing::write_file(dir / c.name, c.bmp.bytes());
        Bmp cut = c.bmp;
        cut.pixels.resize(stride * kept + stride / 2);  // four rows and half of the fifth
        testing::write_file(dir / ("cut-" + c.name), cut.bytes());
        auto whole = decode_image(dir / c.name);
        auto part = decode_image(dir / ("cut-" + c.name));
        ASSERT_TRUE(whole.ok()) << whole.error().message();
        ASSERT_TRUE(part.ok()) << part.error().message();
        ASSERT_EQ(whole->channels, 3);
        ASSERT_EQ(part->channels, 4);
        ASSERT_EQ(part->width, whole->width);
        ASSERT_EQ(part->height, whole->height);
        const bool top_down = c.bmp.height < 0;
        for (int y = 0; y < h; ++y) {
            const bool stored = top_down ? y < kept : y >= h - kept;
            for (int x = 0; x < w; ++x) {
                const uint8_t* got = part->data.data() + (size_t(y) * w + x) * 4;
                const uint8_t* want = whole->data.data() + (size_t(y) * w + x) * 3;
                if (stored) {
                    ASSERT_EQ(std::vector<int>(got, got + 3), std::vector<int>(want, want + 3)) << x << "," << y;
                    ASSERT_EQ(got[3], 255) << x << "," << y;
                } else {
                    ASSERT_EQ(got[3], 0) << x << "," << y;
                }
            }
        }
        // It gets its thumbnail.
        ASSERT_TRUE(testing::thumbnail_between(dir / ("cut-" + c.name), dir / (c.name + ".webp")).ok());
        EXPECT_TRUE(testing::read_webp(dir / (c.name + ".webp")).has_alpha_chunk);
    }
    // Less than one row left.
    Bmp none = cases[0].bmp;
    none.pixels.resize(none.pixels.size() / h - 1);
    testing::write_file(dir / "no-row.bmp", none.bytes());
    auto refused = decode_fitted(dir / "no-row.bmp");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "サムネイル生成に失敗: BMP: 画素データが途中で終わっています");
}

// An RLE file cut short keeps the pixels its stream reached and loses the rest, transparent as
// an uncompressed file's lost rows are; whole, the same stream is opaque RGB.
TEST(DecodeBmp, ACutShortRleFileLosesTheRestTransparent) {
    TempDir dir;
    const int w = 13, h = 9, kept = 4, reached = 6;
    for (const bool four : {false, true}) {
        SCOPED_TRACE(four ? "RLE4" : "RLE8");
        // Each stored row: 6 pixels of one colour, 7 of another, end of line; then end of bitmap.
        std::string rle, cut;
        for (int y = 0; y < h; ++y) {
            const char a = char(four ? (y % 16) << 4 | (y + 3) % 16 : y), b = char(four ? 0x11 * ((y + 7) % 16) : y + 7);
            const std::string first = {char(reached), a};
            if (y == kept) cut = rle + first;  // four rows and the first run of the fifth
            rle += first + std::string{char(w - reached), b, 0, 0};
        }
        rle += std::string{0, 1};
        const std::string name = four ? "rle4.bmp" : "rle8.bmp";
        testing::write_file(dir / name, Bmp{w, h, uint16_t(four ? 4 : 8), uint32_t(four ? 2 : 1), 40, ramp_palette(16), {}, "", 0, rle}.bytes());
        testing::write_file(dir / ("cut-" + name), Bmp{w, h, uint16_t(four ? 4 : 8), uint32_t(four ? 2 : 1), 40, ramp_palette(16), {}, "", 0, cut}.bytes());
        auto whole = decode_image(dir / name);
        auto part = decode_image(dir / ("cut-" + name));
        ASSERT_TRUE(whole.ok()) << whole.error().message();
        ASSERT_TRUE(part.ok()) << part.error().message();
        ASSERT_EQ(whole->channels, 3);
        ASSERT_EQ(part->channels, 4);
        for (int y = 0; y < h; ++y) {
            const int stored_row = h - 1 - y;  // bottom-up
            for (int x = 0; x < w; ++x) {
                const uint8_t* got = part->data.data() + (size_t(y) * w + x) * 4;
                const uint8_t* want = whole->data.data() + (size_t(y) * w + x) * 3;
                if (stored_row < kept || (stored_row == kept && x < reached)) {
                    ASSERT_EQ(std::vector<int>(got, got + 3), std::vector<int>(want, want + 3)) << x << "," << y;
                    ASSERT_EQ(got[3], 255) << x << "," << y;
                } else {
                    ASSERT_EQ(got[3], 0) << x << "," << y;
                }
            }
        }
        ASSERT_TRUE(testing::thumbnail_between(dir / ("cut-" + name), dir / (name + ".webp")).ok());
        EXPECT_TRUE(testing::read_webp(dir / (name + ".webp")).has_alpha_chunk);
    }
}

// A 2 621 567 × 64 RLE8 file of a few hundred bytes: its rows, 7.5 MiB each, are summed into
// the thumbnail as they come, never held a span of them at a time.
TEST(DecodeBmp, AVeryWideFileNeedsOnlyAFewRows) {
    TempDir dir;
    const uint32_t w = 2621567, h = 64;
    // Each row: one run of 255 pixels of colour 1, then end of line; the rest stays colour 0.
    std::string rle;
    for (uint32_t y = 0; y < h; ++y) rle += std::string{char(0xFF), char(1), 0, 0};
    rle += std::string{0, 1};
    const Bmp bmp{int32_t(w), int32_t(h), 8, 1, 40, ramp_palette(16), {}, "", 0, rle};
    testing::write_file(dir / "wide.bmp", bmp.bytes());
    std::printf("[bmp] wide.bmp %ju bytes\n", uintmax_t(std::filesystem::file_size(dir / "wide.bmp")));
    const testing::ChildOutcome run = testing::in_child([&] {
        auto fitted = decode_fitted(dir / "wide.bmp");
        return fitted.ok() && fitted->width == 512 && fitted->height == 1;
    });
    ASSERT_TRUE(run.completed);
    EXPECT_TRUE(run.made);
    if (!testing::kSanitized) {
        EXPECT_LT(run.rss_rise_kib, 128 * 1024) << "peak memory rose by " << run.rss_rise_kib << " KiB";
    }
    std::printf("[bmp] wide.bmp peak memory +%ld KiB\n", run.rss_rise_kib);
}

}  // namespace
}  // namespace tamsorel
