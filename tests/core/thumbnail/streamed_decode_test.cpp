// TIFF and WebP thumbnails read their rows straight into the resize (or, for a WebP still,
// are drawn at their size by libwebp): the result is the same as resizing the whole decoded
// picture, or close to it, in every layout the decoders read, and a large picture never sits in
// memory whole.

#include "thumb_fixtures.h"
#include "temp_dir.h"
#include "thumbnail/decoders.h"
#include "thumbnail/fitted_resize.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace tamsorel {
namespace {

using testing::run_tool;
using testing::TempDir;

struct Layout {
    std::string name;                 // the file made, its extension choosing the decoder
    std::string source;               // "base.png", "alpha.png" or "small.png"
    std::vector<std::string> options;  // ImageMagick options writing it
    // The whole decode against ImageMagick's (which rounds through 16 bits); -1: not compared.
    int magick_tolerance = -1;
};

// A 650 × 490 plasma picture in 8 bits, the same with alpha fading from opaque at the top to fully
// transparent at the bottom, and a small one that the thumbnail enlarges.
void make_sources(const std::filesystem::path& dir) {
    run_tool({"convert", "-seed", "7", "-size", "650x490", "plasma:", "-depth", "8", (dir / "base.png").string()});
    run_tool({"convert", (dir / "base.png").string(), "(", "-size", "650x490", "gradient:white-black", ")", "-alpha",
              "off", "-compose", "CopyOpacity", "-composite", (dir / "alpha.png").string()});
    run_tool({"convert", (dir / "base.png").string(), "-resize", "90x70!", (dir / "small.png").string()});
}

void make(const std::filesystem::path& dir, const Layout& l) {
    std::vector<std::string> argv = {"convert", (dir / l.source).string()};
    argv.insert(argv.end(), l.options.begin(), l.options.end());
    argv.push_back((dir / l.name).string());
    run_tool(argv);
}

// The thumbnail road's picture and the whole picture resized in memory, checked to be of one shape.
void decode_both_roads(const std::filesystem::path& file, DecodedImage& fitted, DecodedImage& expected) {
    auto whole = decode_image(file);
    ASSERT_TRUE(whole.ok()) << whole.error().message();
    auto resized = fit_decoded(std::move(whole).value());
    ASSERT_TRUE(resized.ok()) << resized.error().message();
    auto thumbnail = decode_fitted(file);
    ASSERT_TRUE(thumbnail.ok()) << thumbnail.error().message();
    ASSERT_EQ(thumbnail->width, resized->width);
    ASSERT_EQ(thumbnail->height, resized->height);
    ASSERT_EQ(thumbnail->channels, resized->channels);
    ASSERT_EQ(thumbnail->type, resized->type);
    fitted = std::move(thumbnail).value();
    expected = std::move(resized).value();
}

// The thumbnail road's rows against the whole picture resized in memory: the same pixels.
void expect_fitted_matches_whole(const std::filesystem::path& file) {
    DecodedImage fitted, expected;
    decode_both_roads(file, fitted, expected);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(std::memcmp(fitted.data.data(), expected.data.data(), expected.data.size()), 0);
}

// How far one 8-bit picture is from another of the same shape: colours as they show, multiplied
// by their alpha (the colour under a transparent pixel is never seen), and alpha itself.
struct Difference {
    int max = 0;
    double mean = 0;
};
Difference difference(const DecodedImage& a, const DecodedImage& b) {
    Difference d;
    const size_t pixels = size_t(a.width) * a.height;
    const int channels = a.channels;
    const bool alpha = channels == 4;
    uint64_t total = 0;
    for (size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = a.data.data() + i * channels;
        const uint8_t* q = b.data.data() + i * channels;
        for (int c = 0; c < channels; ++c) {
            const bool colour = alpha && c < 3;
            const int x = colour ? (p[c] * p[3] + 127) / 255 : p[c];
            const int y = colour ? (q[c] * q[3] + 127) / 255 : q[c];
            d.max = std::max(d.max, std::abs(x - y));
            total += uint64_t(std::abs(x - y));
        }
    }
    d.mean = double(total) / double(pixels * channels);
    return d;
}

// YCbCr with 2 × 2 subsampling, which ImageMagick does not write: JPEG-compressed (libtiff turns
// the RGB rows into YCbCr) or stored raw, in blocks of four luma and two chroma samples, the
// last block row and column only half filled when a side is odd.
void write_ycbcr_tiff(const std::filesystem::path& path, const DecodedImage& rgb, bool jpeg, uint32_t rows_per_strip) {
    const uint32_t w = rgb.width, h = rgb.height;
    TIFF* t = testing::start_tiff(path, w, h, 3, 8, PHOTOMETRIC_YCBCR);
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
    auto px = [&](uint32_t x, uint32_t y) { return rgb.data.data() + (size_t(y) * w + x) * 3; };
    if (jpeg) {
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        TIFFSetField(t, TIFFTAG_JPEGQUALITY, 90);
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        std::vector<uint8_t> row(size_t(w) * 3);
        for (uint32_t y = 0; y < h; ++y) {
            std::memcpy(row.data(), px(0, y), row.size());
            ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
        }
    } else {
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        // BT.601 full range, as the reader's default reference black and white expect.
        auto luma = [](const uint8_t* p) { return uint8_t(std::lround(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2])); };
        for (uint32_t strip_y = 0, strip = 0; strip_y < h; strip_y += rows_per_strip, ++strip) {
            std::vector<uint8_t> data;
            for (uint32_t by = strip_y; by < std::min(h, strip_y + rows_per_strip); by += 2) {
                for (uint32_t bx = 0; bx < w; bx += 2) {
                    double r = 0, g = 0, b = 0;
                    for (uint32_t dy = 0; dy < 2; ++dy) {
                        for (uint32_t dx = 0; dx < 2; ++dx) {
                            const uint8_t* p = px(std::min(bx + dx, w - 1), std::min(by + dy, h - 1));
                            data.push_back(luma(p));
                            r += p[0] / 4.0, g += p[1] / 4.0, b += p[2] / 4.0;
                        }
                    }
                    const double y = 0.299 * r + 0.587 * g + 0.114 * b;
                    data.push_back(uint8_t(std::clamp(std::lround((b - y) / 1.772 + 128), 0L, 255L)));
                    data.push_back(uint8_t(std::clamp(std::lround((r - y) / 1.402 + 128), 0L, 255L)));
                }
            }
            ASSERT_EQ(TIFFWriteRawStrip(t, strip, data.data(), tmsize_t(data.size())), tmsize_t(data.size()));
        }
    }
    TIFFClose(t);
}

TEST(StreamedDecode, TiffRowsMatchTheWholePictureInEveryLayout) {
    TempDir dir;
    make_sources(dir.path());
    const std::vector<Layout> layouts = {
        {"rgb8-strips-of-7.tif", "base.png", {"-compress", "None", "-define", "tiff:rows-per-strip=7"}, 1},
        {"rgb8-lzw-one-strip.tif", "base.png", {"-compress", "LZW", "-define", "tiff:rows-per-strip=490"}, 1},
        {"rgb8-tiles.tif", "base.png", {"-define", "tiff:tile-geometry=128x96"}, 1},
        {"rgba8-unassociated.tif", "alpha.png", {"-define", "tiff:alpha=unassociated"}, 1},
        {"rgba16-associated-zip.tif", "alpha.png",
         {"-depth", "16", "-define", "tiff:alpha=associated", "-compress", "Zip"}, 1},
        {"grey16-tiles.tif", "base.png",
         {"-colorspace", "Gray", "-depth", "16", "-define", "tiff:tile-geometry=256x256"}, 1},
        {"grey-float.tif", "base.png",
         {"-colorspace", "Gray", "-depth", "32", "-define", "quantum:format=floating-point"}},
        {"grey-alpha-float.tif", "alpha.png",
         {"-colorspace", "Gray", "-depth", "32", "-define", "quantum:format=floating-point"}},
        {"rgb-float-tiles.tif", "base.png",
         {"-depth", "32", "-define", "quantum:format=floating-point", "-define", "tiff:tile-geometry=64x64"}},
        // The RGBA reader: a palette, CMYK in tiles, separate planes (YCbCr below).
        // Palettes are chosen without dithering, which would only cost ImageMagick time.
        {"palette.tif", "base.png", {"+dither", "-colors", "200", "-type", "Palette"}, 1},
        {"rgb-jpeg.tif", "base.png", {"-compress", "JPEG", "-quality", "90"}, 3},
        {"cmyk-tiles.tif", "base.png", {"-colorspace", "CMYK", "-define", "tiff:tile-geometry=256x128"}},
        {"separate-planes.tif", "base.png", {"-interlace", "Plane", "-define", "tiff:rows-per-strip=5"}, 1},
        // The RGBA reader hands out colours multiplied by alpha in 8 bits, so faint pixels lose
        // colour to rounding: compared with the whole decode only.
        {"separate-planes-alpha.tif", "alpha.png", {"-interlace", "Plane"}},
        {"small-enlarged.tif", "small.png", {"-define", "tiff:rows-per-strip=3"}, 1},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        make(dir.path(), l);
        expect_fitted_matches_whole(dir / l.name);
        if (l.magick_tolerance >= 0) {
            auto whole = decode_image(dir / l.name);
            ASSERT_TRUE(whole.ok()) << whole.error().message();
            testing::expect_rgba_near(*whole, testing::reference_rgba(dir / l.name), l.magick_tolerance);
        }
    }

    // Odd sides, so the last blocks are half filled; strips of 6 and 16 rows.
    run_tool({"convert", (dir / "base.png").string(), "-crop", "649x489+0+0", "+repage", (dir / "odd.png").string()});
    auto rgb = decode_image(dir / "odd.png");
    ASSERT_TRUE(rgb.ok()) << rgb.error().message();
    ASSERT_EQ(rgb->channels, 3);
    for (const bool jpeg : {false, true}) {
        const auto file = dir / (jpeg ? "ycbcr-jpeg.tif" : "ycbcr-raw.tif");
        SCOPED_TRACE(file.filename().string());
        write_ycbcr_tiff(file, *rgb, jpeg, jpeg ? 16 : 6);
        expect_fitted_matches_whole(file);
        auto whole = decode_image(file);
        ASSERT_TRUE(whole.ok()) << whole.error().message();
        // The colours come back near the picture written: each 2 × 2 block shares one chroma
        // pair, which on this busy picture moves a channel by up to about 30.
        testing::expect_rgba_near(*whole, testing::reference_rgba(dir / "odd.png"), 32);
    }
}

// The whole decode of an opaque TIFF against libtiff's RGBA reader of the whole picture: the
// same colours (RGB, or RGBA with the reader's alpha).
void expect_like_rgba_reader(const std::filesystem::path& file) {
    auto whole = decode_image(file);
    ASSERT_TRUE(whole.ok()) << whole.error().message();
    ASSERT_TRUE(whole->channels == 3 || whole->channels == 4);
    ASSERT_EQ(whole->type, SampleType::U8);
    TIFF* t = TIFFOpen(file.c_str(), "r");
    ASSERT_NE(t, nullptr);
    std::vector<uint32_t> raster(size_t(whole->width) * whole->height);
    ASSERT_EQ(TIFFReadRGBAImageOriented(t, whole->width, whole->height, raster.data(), ORIENTATION_TOPLEFT, 0), 1);
    TIFFClose(t);
    const size_t channels = whole->channels;
    std::vector<uint8_t> expected(raster.size() * channels);
    for (size_t i = 0; i < raster.size(); ++i) {
        const uint8_t px[4] = {uint8_t(TIFFGetR(raster[i])), uint8_t(TIFFGetG(raster[i])), uint8_t(TIFFGetB(raster[i])),
                               uint8_t(TIFFGetA(raster[i]))};
        std::memcpy(&expected[i * channels], px, channels);
    }
    EXPECT_EQ(std::memcmp(whole->data.data(), expected.data(), expected.size()), 0);
}

// Palettes and grey of up to 8 bits are read by scanline and looked up in a table: the same
// colours as libtiff's RGBA reader gives for the whole picture.
TEST(StreamedDecode, TiffLookupRowsMatchLibtiffsRgbaReader) {
    TempDir dir;
    make_sources(dir.path());
    std::vector<Layout> layouts = {
        {"palette8.tif", "base.png", {"+dither", "-colors", "200", "-type", "Palette", "-compress", "LZW"}},
        {"palette4.tif", "base.png", {"+dither", "-colors", "16", "-type", "Palette", "-define", "tiff:rows-per-strip=490"}},
        {"palette1.tif", "base.png", {"+dither", "-colors", "2", "-type", "Palette"}},
        {"grey4.tif", "base.png", {"-colorspace", "Gray", "-depth", "4"}},
        {"grey2.tif", "base.png", {"-colorspace", "Gray", "-depth", "2", "-compress", "Zip"}},
        {"bilevel.tif", "base.png", {"+dither", "-monochrome", "-compress", "Group4"}},
    };
    for (const Layout& l : layouts) make(dir.path(), l);
    // Written here: white-is-zero grey, and a palette whose entries are all below 256, which
    // libtiff takes as 8-bit colours.
    auto write_8bit = [&](const std::string& name, uint16_t photometric) {
        const uint32_t w = 37, h = 11;
        TIFF* t = testing::start_tiff(dir / name, w, h, 1, 8, photometric);
        ASSERT_NE(t, nullptr);
        std::vector<uint16_t> r(256), g(256), b(256);
        for (int i = 0; i < 256; ++i) r[size_t(i)] = uint16_t(i), g[size_t(i)] = uint16_t(255 - i), b[size_t(i)] = uint16_t(i / 2);
        if (photometric == PHOTOMETRIC_PALETTE) TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
        std::vector<uint8_t> row(w);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) row[x] = uint8_t(x * 7 + y * 13);
            ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
        }
        TIFFClose(t);
        layouts.push_back({name, "", {}});
    };
    write_8bit("white-is-zero8.tif", PHOTOMETRIC_MINISWHITE);
    write_8bit("palette-8bit-entries.tif", PHOTOMETRIC_PALETTE);
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        const auto file = dir / l.name;
        auto whole = decode_image(file);
        ASSERT_TRUE(whole.ok()) << whole.error().message();
        ASSERT_EQ(whole->channels, 4);
        expect_like_rgba_reader(file);
        expect_fitted_matches_whole(file);
    }
}

// CMYK, separate planes and JPEG-compressed YCbCr are read by scanline (one file per plane) and
// turned into colours here: the same colours as libtiff's RGBA reader gives for the whole
// picture, which reads them a strip at a time.
TEST(StreamedDecode, TiffInksPlanesAndJpegYcbcrMatchLibtiffsRgbaReader) {
    TempDir dir;
    make_sources(dir.path());
    const std::vector<Layout> layouts = {
        {"cmyk-strips.tif", "base.png", {"-colorspace", "CMYK", "-define", "tiff:rows-per-strip=9"}},
        {"cmyk-zip-one-strip.tif", "base.png", {"-colorspace", "CMYK", "-compress", "Zip", "-define", "tiff:rows-per-strip=700"}},
        {"cmyk-planes.tif", "base.png", {"-colorspace", "CMYK", "-interlace", "Plane", "-compress", "LZW"}},
        {"cmyk-tiles.tif", "base.png", {"-colorspace", "CMYK", "-define", "tiff:tile-geometry=256x128"}},
        {"rgb-planes-one-strip.tif", "base.png", {"-interlace", "Plane", "-compress", "Zip", "-define", "tiff:rows-per-strip=700"}},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        make(dir.path(), l);
        expect_like_rgba_reader(dir / l.name);
        expect_fitted_matches_whole(dir / l.name);
    }
    auto rgb = decode_image(dir / "base.png");
    ASSERT_TRUE(rgb.ok()) << rgb.error().message();
    for (const uint32_t rows : {16u, 700u}) {
        const auto file = dir / ("ycbcr-jpeg-" + std::to_string(rows) + ".tif");
        SCOPED_TRACE(file.filename().string());
        write_ycbcr_tiff(file, *rgb, true, rows);
        expect_like_rgba_reader(file);
        expect_fitted_matches_whole(file);
    }
}

// 16-bit inks are drawn as the same picture in 8-bit inks is.
TEST(StreamedDecode, SixteenBitCmykLooksLikeEightBitCmyk) {
    TempDir dir;
    make_sources(dir.path());
    const std::vector<Layout> layouts = {
        {"cmyk8.tif", "base.png", {"-colorspace", "CMYK", "-depth", "8"}},
        {"cmyk16.tif", "base.png", {"-colorspace", "CMYK", "-depth", "16", "-compress", "Zip"}},
        {"cmyk16-planes.tif", "base.png", {"-colorspace", "CMYK", "-depth", "16", "-interlace", "Plane"}},
        {"cmyk16-tiles.tif", "base.png", {"-colorspace", "CMYK", "-depth", "16", "-define", "tiff:tile-geometry=128x128"}},
    };
    for (const Layout& l : layouts) make(dir.path(), l);
    auto eight = decode_fitted(dir / "cmyk8.tif");
    ASSERT_TRUE(eight.ok()) << eight.error().message();
    for (size_t i = 1; i < layouts.size(); ++i) {
        SCOPED_TRACE(layouts[i].name);
        auto sixteen = decode_fitted(dir / layouts[i].name);
        ASSERT_TRUE(sixteen.ok()) << sixteen.error().message();
        ASSERT_EQ(sixteen->width, eight->width);
        ASSERT_EQ(sixteen->height, eight->height);
        ASSERT_EQ(sixteen->channels, eight->channels);
        ASSERT_EQ(sixteen->type, SampleType::U8);
        const Difference d = difference(*sixteen, *eight);
        EXPECT_LE(d.max, 1);
        expect_fitted_matches_whole(dir / layouts[i].name);
    }
}

// A still picture that shrinks is drawn by libwebp's scaler at the thumbnail's size: close to
// the whole picture resized, not the same (it averages in its own fixed point, a lossy picture in
// YUV before the colours are made). One that is enlarged, or lossy with alpha, is resized from
// its rows, as every other format is: the same pixels.
TEST(StreamedDecode, WebpThumbnailsStayCloseToTheWholePictureResized) {
    TempDir dir;
    make_sources(dir.path());
    // The scaler is compared where it shrinks the picture by about a half, as a photo's
    // thumbnail is: at a shrink of only a fifth its fixed point parts from the resize more.
    run_tool({"convert", "-seed", "7", "-size", "900x700", "plasma:", "-depth", "8", (dir / "half.png").string()});
    run_tool({"convert", (dir / "half.png").string(), "(", "-size", "900x700", "gradient:white-black", ")", "-alpha",
              "off", "-compose", "CopyOpacity", "-composite", (dir / "half-alpha.png").string()});
    struct Case {
        Layout layout;
        int max_difference;
        double mean_difference;
    };
    const std::vector<Case> cases = {
        // On this busy picture the two filters part most where a span's edge cuts a pixel.
        {{"lossy.webp", "half.png", {"-quality", "90"}}, 24, 2.5},
        {{"lossy-four-partitions.webp", "half.png", {"-quality", "90", "-define", "webp:partitions=2"}}, 24, 2.5},
        {{"lossless.webp", "half.png", {"-define", "webp:lossless=true"}}, 24, 2.5},
        {{"lossless-alpha.webp", "half-alpha.png", {"-define", "webp:lossless=true"}}, 24, 2.5},
        {{"lossy-alpha.webp", "half-alpha.png", {"-quality", "80"}}, 0, 0},
        {{"small-enlarged.webp", "small.png", {"-quality", "90"}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout.name);
        make(dir.path(), c.layout);
        DecodedImage fitted, expected;
        decode_both_roads(dir / c.layout.name, fitted, expected);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(fitted.type, SampleType::U8);
        const Difference d = difference(fitted, expected);
        std::printf("[streamed decode] %-28s against the whole picture resized: max %d, mean %.3f\n",
                    c.layout.name.c_str(), d.max, d.mean);
        EXPECT_LE(d.max, c.max_difference);
        EXPECT_LE(d.mean, c.mean_difference);
    }
}

// The whole picture (the road of the pictures that are not drawn smaller) comes from the
// incremental decoder's rows: the same as libwebp's one-call decode of the file.
TEST(StreamedDecode, WebpWholePictureIsLibwebpsOneCallDecode) {
    TempDir dir;
    make_sources(dir.path());
    const std::vector<Layout> layouts = {
        {"lossy.webp", "base.png", {"-quality", "90"}},
        {"lossy-alpha.webp", "alpha.png", {"-quality", "80"}},
        {"lossless-alpha.webp", "alpha.png", {"-define", "webp:lossless=true"}},
    };
    auto expect_like_one_call_decode = [](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto whole = decode_image(file);
        ASSERT_TRUE(whole.ok()) << whole.error().message();
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        int w = 0, h = 0;
        uint8_t* px = whole->channels == 4 ? WebPDecodeRGBA(data, bytes.size(), &w, &h) : WebPDecodeRGB(data, bytes.size(), &w, &h);
        ASSERT_NE(px, nullptr);
        ASSERT_EQ(uint32_t(w), whole->width);
        ASSERT_EQ(uint32_t(h), whole->height);
        EXPECT_EQ(std::memcmp(px, whole->data.data(), whole->data.size()), 0);
        WebPFree(px);
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        make(dir.path(), l);
        expect_like_one_call_decode(dir / l.name);
    }
    // The lossy picture with alpha is resized from those rows.
    expect_fitted_matches_whole(dir / "lossy-alpha.webp");
    // An extended file with an EXIF chunk before the picture, as photo tools write it.
    std::filesystem::copy_file(dir / "lossy.webp", dir / "exif.webp");
    run_tool({"exiftool", "-q", "-overwrite_original", "-Artist=someone", "-Orientation#=6",
              (dir / "exif.webp").string()});
    expect_like_one_call_decode(dir / "exif.webp");
    auto with_exif = decode_fitted(dir / "exif.webp");
    auto plain = decode_fitted(dir / "lossy.webp");
    ASSERT_TRUE(with_exif.ok()) << with_exif.error().message();
    ASSERT_TRUE(plain.ok()) << plain.error().message();
    ASSERT_EQ(with_exif->data.size(), plain->data.size());
    EXPECT_EQ(std::memcmp(with_exif->data.data(), plain->data.data(), plain->data.size()), 0);
}

TEST(StreamedDecode, CutShortFilesFailWithTheDecodersText) {
    TempDir dir;
    make_sources(dir.path());
    make(dir.path(), {"lossy.webp", "base.png", {"-quality", "90"}});
    make(dir.path(), {"lzw.tif", "base.png", {"-compress", "LZW"}});
    const std::pair<std::string, std::string> cases[] = {
        {"lossy.webp", "サムネイル生成に失敗: WebP: データが足りません"},
        {"lzw.tif", "サムネイル生成に失敗: TIFF"},
    };
    for (const auto& [name, text_start] : cases) {
        SCOPED_TRACE(name);
        std::ifstream in(dir / name, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto cut = dir / ("cut-" + name);
        testing::write_file(cut, bytes.substr(0, bytes.size() / 2));
        auto fitted = decode_fitted(cut);
        ASSERT_FALSE(fitted.ok());
        EXPECT_EQ(fitted.error().kind(), ErrorKind::Library);
        const std::string& text = fitted.error().message();
        EXPECT_EQ(text.rfind(text_start, 0), 0u) << text;
    }
}

// A 6-megapixel picture is 17 MiB as RGB; its thumbnail keeps only the rows in flight.
TEST(StreamedDecode, LargePicturesAreNeverWholeInMemory) {
    TempDir dir;
    run_tool({"convert", "-size", "3000x2000", "gradient:red-blue", "-swirl", "90", (dir / "big.png").string()});
    const std::vector<Layout> layouts = {
        {"big.webp", "big.png", {"-quality", "90"}},
        {"big-strips.tif", "big.png", {"-compress", "None"}},
        {"big-lzw-one-strip.tif", "big.png", {"-compress", "LZW", "-define", "tiff:rows-per-strip=2000"}},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        make(dir.path(), l);
        const testing::ChildOutcome run = testing::in_child([&] { return decode_fitted(dir / l.name).ok(); });
        ASSERT_TRUE(run.completed);
        EXPECT_TRUE(run.made);
        if (!testing::kSanitized) {
            EXPECT_LT(run.rss_rise_kib, 12 * 1024) << "peak memory rose by " << run.rss_rise_kib << " KiB";
        }
        std::printf("[streamed decode] %-22s peak memory +%ld KiB\n", l.name.c_str(), run.rss_rise_kib);
    }
}

// A lossless WebP of one colour in a few dozen bytes: its five codes each have one symbol, so
// every pixel takes no bits at all.
std::string one_colour_lossless_webp(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b) {
    std::string bits;  // one char a bit, least significant first
    auto put = [&](uint32_t value, int count) {
        for (int i = 0; i < count; ++i) bits.push_back(char(value >> i & 1));
    };
    put(0x2F, 8);                           // signature
    put(width - 1, 14), put(height - 1, 14);
    put(0, 1), put(0, 3);                   // no alpha, version 0
    put(0, 1), put(0, 1), put(0, 1);        // no transform, no colour cache, no meta codes
    for (const uint8_t symbol : {g, r, b, uint8_t(255)}) {
        put(1, 1), put(0, 1), put(1, 1), put(symbol, 8);  // simple code, one 8-bit symbol
    }
    put(1, 1), put(0, 1), put(0, 1), put(0, 1);  // distance: simple code, one 1-bit symbol
    std::string stream((bits.size() + 7) / 8, '\0');
    for (size_t i = 0; i < bits.size(); ++i) stream[i / 8] = char(uint8_t(stream[i / 8]) | bits[i] << (i % 8));
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    const uint32_t size = uint32_t(stream.size());
    if (stream.size() % 2) stream.push_back('\0');
    return "RIFF" + le32(uint32_t(4 + 8 + stream.size())) + "WEBPVP8L" + le32(size) + stream;
}

// An 11000 × 11000 lossless WebP of 32 bytes (libwebp's own decoder would keep 462 MiB of
// pixels for it): decoded a row at a time, its thumbnail costs a few rows and the pixels a copy
// can reach back to.
TEST(StreamedDecode, AGiantLosslessWebpNeedsOnlyAFewRows) {
    TempDir dir;
    const uint32_t side = 11000;
    testing::write_file(dir / "giant.webp", one_colour_lossless_webp(side, side, 0x40, 0x80, 0x20));
    std::printf("[streamed decode] giant.webp %ju bytes\n", uintmax_t(std::filesystem::file_size(dir / "giant.webp")));
    const testing::ChildOutcome run = testing::in_child([&] {
        auto fitted = decode_fitted(dir / "giant.webp");
        if (!fitted.ok() || fitted->width != 512 || fitted->height != 512 || fitted->channels != 3) return false;
        for (size_t i = 0; i < fitted->data.size(); i += 3) {
            if (fitted->data.data()[i] != 0x40 || fitted->data.data()[i + 1] != 0x80 || fitted->data.data()[i + 2] != 0x20) return false;
        }
        return true;
    });
    ASSERT_TRUE(run.completed);
    EXPECT_TRUE(run.made);
    if (!testing::kSanitized) {
        EXPECT_LT(run.rss_rise_kib, 128 * 1024) << "peak memory rose by " << run.rss_rise_kib << " KiB";
    }
    std::printf("[streamed decode] giant.webp peak memory +%ld KiB\n", run.rss_rise_kib);
}

// A TIFF of zeros in one deflated strip (one a plane when they are separate), a few hundred KB
// for hundreds of megabytes of pixels.
void write_zero_tiff(const std::filesystem::path& path, uint32_t side, uint16_t samples, uint16_t photometric, bool planes) {
    TIFF* t = testing::start_tiff(path, side, side, samples, 8, photometric);
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, side);
    if (planes) TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
    const std::vector<uint8_t> row(size_t(side) * (planes ? 1 : samples));
    for (uint16_t s = 0; s < (planes ? samples : 1); ++s) {
        for (uint32_t y = 0; y < side; ++y) ASSERT_EQ(TIFFWriteScanline(t, const_cast<uint8_t*>(row.data()), y, s), 1);
    }
    TIFFClose(t);
}

// Files of a few hundred KB holding a hundred megapixels: the thumbnail is drawn, and memory
// rises by a few rows and the thumbnail, not the picture (400 MB as CMYK).
TEST(StreamedDecode, GiantPicturesInOneStripNeedOnlyAFewRows) {
    TempDir dir;
    write_zero_tiff(dir / "cmyk-one-strip.tif", 10000, 4, PHOTOMETRIC_SEPARATED, false);
    write_zero_tiff(dir / "rgb-planes-one-strip.tif", 10000, 3, PHOTOMETRIC_RGB, true);
    ASSERT_FALSE(HasFatalFailure());
    for (const char* name : {"cmyk-one-strip.tif", "rgb-planes-one-strip.tif"}) {
        SCOPED_TRACE(name);
        std::printf("[streamed decode] %-26s %8ju bytes\n", name, uintmax_t(std::filesystem::file_size(dir / name)));
        const testing::ChildOutcome run = testing::in_child([&] {
            auto fitted = decode_fitted(dir / name);
            return fitted.ok() && fitted->width == 512 && fitted->height == 512;
        });
        ASSERT_TRUE(run.completed);
        EXPECT_TRUE(run.made);
        if (!testing::kSanitized) {
            EXPECT_LT(run.rss_rise_kib, 128 * 1024) << "peak memory rose by " << run.rss_rise_kib << " KiB";
        }
        std::printf("[streamed decode] %-26s peak memory +%ld KiB\n", name, run.rss_rise_kib);
    }
}

}  // namespace
}  // namespace tamsorel
