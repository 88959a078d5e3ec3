// Each decoder on small fixtures of the pixel formats it meets, first frames and pages, and
// headers that claim more pixels than the decode budget allows.

#include "thumb_fixtures.h"
#include "temp_dir.h"
#include "thumbnail/box_resize.h"
#include "thumbnail/decoders.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <webp/demux.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tamsorel {
namespace {

using testing::run_tool;
using testing::TempDir;
using testing::write_file;

// Reads channel c of pixel (x, y) as a T from the raw byte buffer. The byte offset is (y·width +
// x)·pixel_bytes() plus c·sizeof(T), so pixel (1, 0), channel 2 of a 2-wide U16 image sits at
// pixel_bytes() + 4. The memcpy reads a T from bytes that need not be aligned for it.
template <class T>
T sample(const DecodedImage& img, uint32_t x, uint32_t y, int c) {
    T v;
    std::memcpy(&v, img.data.data() + (size_t(y) * img.width + x) * img.pixel_bytes() + c * sizeof(T), sizeof(T));
    return v;
}

// Shorthand for 8-bit samples, used for every U8 fixture below.
uint8_t u8(const DecodedImage& img, uint32_t x, uint32_t y, int c) { return sample<uint8_t>(img, x, y, c); }

// Decodes through the public entry point. On failure it records a non-fatal failure carrying the
// error's message and returns a default image, so the calling test runs on to its own assertions.
DecodedImage decode_ok(const std::filesystem::path& p) {
    auto r = decode_image(p);
    EXPECT_TRUE(r.ok()) << p << ": " << (r.ok() ? "" : r.error().message());
    if (!r.ok()) return {};
    return std::move(r).value();
}

// Every refused file must report a Library error whose message starts with the fixed failure
// prefix. rfind(prefix, 0) == 0 is a starts-with test, because it only looks for a match at
// position 0.
void expect_failure(const std::filesystem::path& p) {
    auto r = decode_image(p);
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_EQ(r.error().kind(), ErrorKind::Library);
    EXPECT_EQ(r.error().message().rfind("サムネイル生成に失敗: ", 0), 0u) << r.error().message();
}

// The format comes from the extension alone, compared without regard to case. APNG maps to PNG and
// JFIF to JPEG. Formats with no decoder, the empty extension and "jpe" give no format.
TEST(ImageFormat, ChosenByExtensionAlone) {
    struct Case {
        const char* ext;
        std::optional<ImageFormat> format;
    };
    const Case cases[] = {
        {"png", ImageFormat::Png},   {"APNG", ImageFormat::Png},  {"jpg", ImageFormat::Jpeg}, {"JPEG", ImageFormat::Jpeg},
        {"jfif", ImageFormat::Jpeg}, {"gif", ImageFormat::Gif},   {"WebP", ImageFormat::WebP}, {"tif", ImageFormat::Tiff},
        {"tiff", ImageFormat::Tiff}, {"bmp", ImageFormat::Bmp},   {"svg", std::nullopt},       {"avif", std::nullopt},
        {"heic", std::nullopt},      {"ico", std::nullopt},       {"tga", std::nullopt},       {"", std::nullopt},
        {"jpe", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(image_format_for_extension(c.ext), c.format) << c.ext;
}

// write_png takes width, height, channels, bit depth and the samples row by row. 258 has high byte
// 1 and low byte 2, so reading a 16-bit sample's two bytes in the wrong order would give 513. A
// value such as 1 would not survive a cut to 8 bits.
TEST(DecodePng, KeepsSixteenBitsAndGreyAlpha) {
    TempDir dir;
    testing::write_png(dir / "deep.png", 2, 1, 3, 16, {65535, 1, 258, 0, 32768, 65534});
    DecodedImage deep = decode_ok(dir / "deep.png");
    ASSERT_EQ(deep.type, SampleType::U16);
    ASSERT_EQ(deep.channels, 3);
    EXPECT_EQ(sample<uint16_t>(deep, 0, 0, 0), 65535);
    EXPECT_EQ(sample<uint16_t>(deep, 0, 0, 1), 1);
    EXPECT_EQ(sample<uint16_t>(deep, 0, 0, 2), 258);
    EXPECT_EQ(sample<uint16_t>(deep, 1, 0, 2), 65534);

    // Grey plus alpha in a 2 × 2 picture, with samples in pairs. Pixel (1, 0) is grey 20 with
    // alpha 0, and pixel (0, 1) is grey 30 with alpha 128. The decoder must keep two channels
    // rather than widen to RGBA.
    testing::write_png(dir / "ga.png", 2, 2, 2, 8, {10, 255, 20, 0, 30, 128, 40, 1});
    DecodedImage ga = decode_ok(dir / "ga.png");
    ASSERT_EQ(ga.channels, 2);
    ASSERT_EQ(ga.type, SampleType::U8);
    EXPECT_EQ(u8(ga, 1, 0, 0), 20);
    EXPECT_EQ(u8(ga, 1, 0, 1), 0);
    EXPECT_EQ(u8(ga, 0, 1, 1), 128);
}

TEST(DecodePng, PaletteTransparencyBecomesAlpha) {
    TempDir dir;
    // PNG8 forces a palette file: one opaque red pixel beside a fully transparent one. The
    // palette's transparency must come out as a fourth channel.
    run_tool({"convert", "-size", "1x1", "xc:red", "xc:none", "+append", "PNG8:" + (dir / "p.png").string()});
    DecodedImage img = decode_ok(dir / "p.png");
    ASSERT_EQ(img.channels, 4);
    EXPECT_EQ(u8(img, 0, 0, 0), 255);
    EXPECT_EQ(u8(img, 0, 0, 3), 255);
    EXPECT_EQ(u8(img, 1, 0, 3), 0);
}

TEST(DecodeJpeg, GreyStaysGreyAndCmykBecomesRgb) {
    TempDir dir;
    // gray50 is about half of 255, so JPEG loss is allowed a margin of 3 around 128. A single
    // channel shows grey is not widened to RGB.
    run_tool({"convert", "-size", "16x8", "xc:gray50", "-colorspace", "Gray", (dir / "g.jpg").string()});
    DecodedImage grey = decode_ok(dir / "g.jpg");
    EXPECT_EQ(grey.channels, 1);
    EXPECT_EQ(grey.width, 16u);
    EXPECT_NEAR(u8(grey, 3, 3, 0), 128, 3);

    // A CMYK JPEG must come out as three RGB channels. Red is checked with wide margins because
    // the colour conversion loses precision.
    run_tool({"convert", "-size", "16x16", "xc:red", "-colorspace", "CMYK", (dir / "c.jpg").string()});
    DecodedImage cmyk = decode_ok(dir / "c.jpg");
    ASSERT_EQ(cmyk.channels, 3);
    EXPECT_GT(u8(cmyk, 8, 8, 0), 200);
    EXPECT_LT(u8(cmyk, 8, 8, 1), 60);
    EXPECT_LT(u8(cmyk, 8, 8, 2), 60);
}

TEST(DecodeJpeg, ThumbnailRowsMatchAWholePictureDecode) {
    TempDir dir;
    run_tool({"convert", "-size", "1200x900", "plasma:", "-seed", "7", "-quality", "88", (dir / "p.jpg").string()});
    run_tool({"convert", "-size", "300x700", "gradient:", "-colorspace", "Gray", "-interlace", "JPEG",
              (dir / "grey-progressive.jpg").string()});
    // Progressive colour, subsampled, odd sides: libjpeg keeps every coefficient, within what
    // was reserved for it.
    run_tool({"convert", "-size", "601x401", "plasma:", "-seed", "5", "-interlace", "JPEG", "-sampling-factor", "2x2",
              (dir / "colour-progressive.jpg").string()});
    // For each file, two reference results are built without the decoder under test: a
    // whole-picture decode by TurboJPEG, then its box resize to the thumbnail size.
    for (const char* name : {"p.jpg", "grey-progressive.jpg", "colour-progressive.jpg"}) {
        // The whole picture through TurboJPEG, resized in memory...
        std::ifstream in(dir / name, std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        tjhandle tj = tjInitDecompress();
        int w = 0, h = 0, sub = 0, cs = 0;
        // The header's colour space picks the reference channel count, 1 for grey and 3 otherwise.
        // This is also the count the decoder must return.
        ASSERT_EQ(tjDecompressHeader3(tj, bytes.data(), bytes.size(), &w, &h, &sub, &cs), 0);
        const uint8_t ch = cs == TJCS_GRAY ? 1 : 3;
        auto whole = allocate_image(uint32_t(w), uint32_t(h), ch, SampleType::U8);
        ASSERT_TRUE(whole.ok());
        // Pitch 0 asks TurboJPEG for rows packed tightly at width × pixel size. That matches the
        // layout of the allocated image, so the buffers compare byte for byte.
        ASSERT_EQ(tjDecompress2(tj, bytes.data(), bytes.size(), whole->data.data(), w, 0, h,
                                ch == 1 ? TJPF_GRAY : TJPF_RGB, 0), 0);
        tjDestroy(tj);
        // fit_thumbnail_size and resize_box are the steps the thumbnail road takes. An exact match
        // therefore shows the row-by-row decode hands the resize the same pixels in the same
        // order.
        const ThumbSize size = fit_thumbnail_size(uint32_t(w), uint32_t(h));
        auto expected = resize_box(*whole, size.width, size.height);
        ASSERT_TRUE(expected.ok());
        // ...equals the thumbnail road's row-by-row decode.
        auto fitted = decode_fitted(dir / name);
        ASSERT_TRUE(fitted.ok()) << fitted.error().message();
        ASSERT_EQ(fitted->width, size.width);
        ASSERT_EQ(fitted->channels, ch);
        // The width and channel asserts above make sure the fitted image has the same layout
        // before its bytes are compared.
        EXPECT_EQ(std::memcmp(fitted->data.data(), expected->data.data(), expected->data.size()), 0) << name;
        // And the whole-picture decoder agrees with TurboJPEG too.
        DecodedImage full = decode_ok(dir / name);
        // The whole-picture decoder must match TurboJPEG exactly, not just closely.
        EXPECT_EQ(std::memcmp(full.data.data(), whole->data.data(), whole->data.size()), 0) << name;
    }
}

TEST(DecodeTiff, ReadsStoredFormatsWithoutApplyingOrientation) {
    TempDir dir;
    // Left half red, right half blue; the Orientation tag says "rotate", which the decoder
    // must leave to the later turn.
    auto make = [&](const std::string& name, std::vector<std::string> extra) {
        std::vector<std::string> argv = {"convert", "-size", "4x2", "xc:red", "-size", "4x2", "xc:blue", "+append"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back((dir / name).string());
        run_tool(argv);
    };
    make("rgb8.tif", {"-depth", "8", "-orient", "RightTop"});
    make("rgb16.tif", {"-depth", "16"});
    make("float.tif", {"-define", "quantum:format=floating-point", "-depth", "32", "-compress", "zip"});
    make("palette.tif", {"-type", "Palette", "-orient", "BottomRight"});
    make("tiled.tif", {"-depth", "8", "-define", "tiff:tile-geometry=16x16"});

    // Width 8 shows RightTop was not applied, since that turn would have made the picture 2 pixels
    // wide. Red at (0, 0) and blue at (7, 1) confirm the halves stayed in place.
    DecodedImage rgb8 = decode_ok(dir / "rgb8.tif");
    ASSERT_EQ(rgb8.width, 8u);
    ASSERT_EQ(rgb8.channels, 3);
    EXPECT_EQ(rgb8.type, SampleType::U8);
    EXPECT_EQ(u8(rgb8, 0, 0, 0), 255);
    EXPECT_EQ(u8(rgb8, 7, 1, 2), 255);

    DecodedImage rgb16 = decode_ok(dir / "rgb16.tif");
    EXPECT_EQ(rgb16.type, SampleType::U16);
    EXPECT_EQ(sample<uint16_t>(rgb16, 0, 0, 0), 65535);
    // Pixel (7, 0) lies in the blue half, so its red sample is 0.
    EXPECT_EQ(sample<uint16_t>(rgb16, 7, 0, 0), 0);

    // Zip-compressed floating-point samples must stay F32, with full intensity near 1.0. The check
    // asks for at least three channels, so an added alpha channel still passes.
    DecodedImage fl = decode_ok(dir / "float.tif");
    EXPECT_EQ(fl.type, SampleType::F32);
    EXPECT_GE(fl.channels, 3);
    EXPECT_NEAR(sample<float>(fl, 0, 0, 0), 1.0f, 1e-3);
    EXPECT_NEAR(sample<float>(fl, 7, 0, 2), 1.0f, 1e-3);

    // The palette file takes the RGBA reader's colours, but not its turn by the Orientation tag.
    DecodedImage pal = decode_ok(dir / "palette.tif");
    // BottomRight, if applied, would turn the picture half a turn and put blue at (0, 0). Red
    // there shows the tag was left alone.
    ASSERT_EQ(pal.channels, 4);
    EXPECT_EQ(u8(pal, 0, 0, 0), 255);
    EXPECT_EQ(u8(pal, 0, 0, 2), 0);
    EXPECT_EQ(u8(pal, 7, 1, 2), 255);

    // A 16 × 16 tile is larger than the 8 × 2 picture, so the decoder must crop that one tile to
    // the image's width and height.
    DecodedImage tiled = decode_ok(dir / "tiled.tif");
    ASSERT_EQ(tiled.width, 8u);
    EXPECT_EQ(u8(tiled, 0, 1, 0), 255);
    EXPECT_EQ(u8(tiled, 7, 1, 2), 255);
}

TEST(DecodeTiff, TakesTheFirstPage) {
    TempDir dir;
    // Two pages of different sizes. Width 4 and a pure green pixel show the 4 × 4 lime first page
    // was read, not the 6 × 6 red second page.
    run_tool({"convert", "-size", "4x4", "xc:lime", "-size", "6x6", "xc:red", "-depth", "8", (dir / "pages.tif").string()});
    DecodedImage img = decode_ok(dir / "pages.tif");
    EXPECT_EQ(img.width, 4u);
    EXPECT_EQ(u8(img, 1, 1, 1), 255);
    EXPECT_EQ(u8(img, 1, 1, 0), 0);
}

TEST(DecodeBmp, RgbAndRgba) {
    TempDir dir;
    // A 3-pixel row of 24-bit BMP takes 9 bytes and is padded to 12. Reading the last pixel of the
    // last row, (2, 1), checks that the padding and row order are handled.
    run_tool({"convert", "-size", "3x2", "xc:blue", (dir / "rgb.bmp").string()});
    DecodedImage rgb = decode_ok(dir / "rgb.bmp");
    ASSERT_EQ(rgb.channels, 3);
    EXPECT_EQ(rgb.width, 3u);
    EXPECT_EQ(u8(rgb, 2, 1, 2), 255);

    // The bmp4 variant carries alpha, which must come out as a fourth channel: opaque red, then
    // fully transparent.
    run_tool({"convert", "-size", "1x1", "xc:red", "xc:none", "+append", "-define", "bmp:format=bmp4",
              (dir / "rgba.bmp").string()});
    DecodedImage rgba = decode_ok(dir / "rgba.bmp");
    ASSERT_EQ(rgba.channels, 4);
    EXPECT_EQ(u8(rgba, 0, 0, 3), 255);
    EXPECT_EQ(u8(rgba, 1, 0, 3), 0);
}

TEST(DecodeAnimations, FirstFrameOnTheFullCanvas) {
    TempDir dir;
    // GIF: the first frame covers only part of the screen; the rest is transparent.
    run_tool({"convert", "-delay", "10", "-page", "16x16+4+4", "-size", "8x8", "xc:red", "-page", "16x16+0+0",
              "-size", "16x16", "xc:blue", (dir / "anim.gif").string()});
    DecodedImage gif = decode_ok(dir / "anim.gif");
    ASSERT_EQ(gif.width, 16u);
    ASSERT_EQ(gif.channels, 4);
    // (0, 0) lies outside the red 8 × 8 frame placed at (4, 4), so it must be transparent. (6, 6)
    // lies inside and must be opaque red, with no blue from the second frame.
    EXPECT_EQ(u8(gif, 0, 0, 3), 0);
    EXPECT_EQ(u8(gif, 6, 6, 0), 255);
    EXPECT_EQ(u8(gif, 6, 6, 2), 0);
    EXPECT_EQ(u8(gif, 6, 6, 3), 255);

    // Two 8 × 8 frames, red then blue. Lossy encoding needs margins, and red well above blue shows
    // that only the first frame was taken.
    run_tool({"convert", "-delay", "10", "-size", "8x8", "xc:red", "xc:blue", (dir / "anim.webp").string()});
    DecodedImage webp = decode_ok(dir / "anim.webp");
    ASSERT_EQ(webp.width, 8u);
    ASSERT_EQ(webp.channels, 4);
    EXPECT_GT(u8(webp, 4, 4, 0), 200);
    EXPECT_LT(u8(webp, 4, 4, 2), 60);
}

// A GIF written with giflib: one frame of palette indices (width × height, row by row) at
// (left, top) of the screen, stored interlaced or not, with an optional transparent index.
struct GifFrame {
    // Frame placement and size in screen pixels. The defaults give a single pixel at the origin.
    int left = 0, top = 0, width = 1, height = 1;
    bool interlaced = false;
    // Palette index to treat as transparent. At -1, no graphics control extension is written.
    int transparent = -1;
    // One palette index per pixel, row by row. write_gif reads width × height of them.
    std::vector<uint8_t> indices;
};
// Four entries, so frame indices must lie from 0 to 3. The same table supplies the expected
// decoded colours.
constexpr GifColorType kGifPalette[4] = {{10, 20, 30}, {200, 0, 0}, {0, 150, 0}, {0, 0, 250}};

// Writes a one-frame GIF with the four-colour global palette. An ASSERT failure here returns only
// from this function, so callers must check HasFatalFailure afterwards.
void write_gif(const std::filesystem::path& path, int screen_w, int screen_h, const GifFrame& f) {
    int err = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &err);
    ASSERT_NE(gif, nullptr);
    ColorMapObject* map = GifMakeMapObject(4, kGifPalette);
    // The version flag asks giflib for GIF89, which graphics control extensions require.
    EGifSetGifVersion(gif, true);
    // Colour resolution 2, background index 0 and the four-colour map as the global palette. No
    // local map is given when the image descriptor is written, so the frame uses this one.
    ASSERT_EQ(EGifPutScreenDesc(gif, screen_w, screen_h, 2, 0, map), GIF_OK);
    // The graphics control extension goes before the image descriptor so that it applies to this
    // frame.
    if (f.transparent >= 0) {
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = f.transparent;
        GifByteType ext[4];
        const size_t n = EGifGCBToExtension(&gcb, ext);
        ASSERT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext), GIF_OK);
    }
    ASSERT_EQ(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlaced, nullptr), GIF_OK);
    // An interlaced frame's rows must be written in pass order: every 8th row from 0, every 8th
    // from 4, every 4th from 2, then every 2nd from 1. For 19 rows that is 0, 8, 16; then 4, 12;
    // then 2, 6, 10, 14, 18; then the nine odd rows, 19 rows in all.
    std::vector<int> order;
    static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < (f.interlaced ? 4 : 1); ++pass) {
        for (int y = f.interlaced ? kStart[pass] : 0; y < f.height; y += f.interlaced ? kStep[pass] : 1) order.push_back(y);
    }
    for (int y : order) {
        // Row y is taken from the row-by-row index vector, whatever order it is written in.
        std::vector<GifPixelType> line(f.indices.begin() + y * f.width, f.indices.begin() + (y + 1) * f.width);
        ASSERT_EQ(EGifPutLine(gif, line.data(), f.width), GIF_OK);
    }
    GifFreeMapObject(map);
    ASSERT_EQ(EGifCloseFile(gif, &err), GIF_OK);
}

// The first frame lands where it is placed, clipped to the screen, with every other pixel
// transparent black: inside, across the right and bottom edges, interlaced, on a screen far
// taller than the frame, and wholly off the screen.
TEST(DecodeAnimations, GifFrameLandsClippedOnATransparentScreen) {
    TempDir dir;
    struct Case {
        const char* name;
        int screen_w, screen_h;
        GifFrame frame;
    };
    // Each case gives the screen width and height, then left, top, width, height, the interlaced
    // flag and the transparent index; the indices are filled below. "across the edges" puts a 6 ×
    // 5 frame at (7, 5) on a 10 × 8 screen, so only columns 7 to 9 and rows 5 to 7 land. "off the
    // screen" starts at x 9 on an 8-wide screen, so nothing lands.
    std::vector<Case> cases = {
        {"inside", 12, 9, {3, 2, 5, 4, false, -1, {}}},
        {"across the edges", 10, 8, {7, 5, 6, 5, false, -1, {}}},
        {"interlaced with a transparent index", 9, 20, {1, 0, 7, 19, true, 2, {}}},
        {"on a tall screen", 6, 300, {0, 0, 6, 3, false, -1, {}}},
        {"off the screen", 8, 8, {9, 2, 3, 3, false, -1, {}}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        GifFrame& f = c.frame;
        // Uses all four palette entries and shifts each row so that rows differ. A 5-wide frame
        // starts 0, 3, 2, 1, 0, and its second row starts with (35 + 1) % 4 = 0.
        for (int i = 0; i < f.width * f.height; ++i) f.indices.push_back(uint8_t((i * 7 + i / f.width) % 4));
        const auto path = dir / (std::string(c.name) + ".gif");
        write_gif(path, c.screen_w, c.screen_h, f);
        // write_gif's ASSERTs only end write_gif itself, so a fatal failure inside it is caught
        // here before a missing or partial file is decoded.
        ASSERT_FALSE(HasFatalFailure());

        // The expected screen starts as all zeros, that is, transparent black.
        std::vector<uint8_t> want(size_t(c.screen_w) * c.screen_h * 4, 0);
        for (int y = 0; y < f.height; ++y) {
            for (int x = 0; x < f.width; ++x) {
                const int sx = f.left + x, sy = f.top + y;
                const int index = f.indices[size_t(y * f.width + x)];
                // No frame offset here is negative, so only the right and bottom edges need
                // clipping. Transparent pixels stay zero.
                if (sx >= c.screen_w || sy >= c.screen_h || index == f.transparent) continue;
                uint8_t* px = &want[(size_t(sy) * c.screen_w + sx) * 4];
                px[0] = kGifPalette[index].Red, px[1] = kGifPalette[index].Green, px[2] = kGifPalette[index].Blue, px[3] = 255;
            }
        }
        const DecodedImage img = decode_ok(path);
        ASSERT_EQ(img.width, uint32_t(c.screen_w));
        ASSERT_EQ(img.height, uint32_t(c.screen_h));
        ASSERT_EQ(img.channels, 4);
        // The whole buffer is compared, so a stray pixel anywhere on the screen also fails.
        EXPECT_EQ(std::vector<uint8_t>(img.data.data(), img.data.data() + img.data.size()), want);
    }
}

// The first frame of an animated WebP comes out byte for byte as libwebp's own animation decoder
// composes it on the canvas: lossless and lossy, with and without alpha, in a corner, offset or
// covering the whole canvas.
TEST(DecodeAnimations, WebPFirstFrameAsLibwebpComposesIt) {
    TempDir dir;
    // Builds w × h RGBA pixels whose values wrap through uint8_t, so neighbours differ. With
    // alpha, every third pixel is fully transparent and the rest get varying alpha; without alpha,
    // every pixel is opaque.
    const auto pixels = [](uint32_t w, uint32_t h, bool alpha) {
        std::vector<uint8_t> rgba;
        for (uint32_t i = 0; i < w * h; ++i) {
            rgba.insert(rgba.end(), {uint8_t(i * 37), uint8_t(255 - i * 11), uint8_t(i * 5 + 60),
                                     uint8_t(alpha ? (i % 3 == 0 ? 0 : i * 53) : 255)});
        }
        return rgba;
    };
    struct Case {
        const char* name;
        uint32_t canvas_w, canvas_h;
        testing::WebPFrame first;
    };
    // Each frame gives its offset, its size, its RGBA pixels and the lossless flag that the case
    // names follow. Every offset is even.
    const Case cases[] = {
        {"lossless with alpha, offset", 16, 10, {4, 2, 6, 4, pixels(6, 4, true), true}},
        {"lossy with alpha, offset", 16, 16, {8, 0, 8, 8, pixels(8, 8, true), false}},
        {"lossy, the whole canvas", 12, 6, {0, 0, 12, 6, pixels(12, 6, false), false}},
        {"lossless, bottom-right corner", 15, 9, {10, 6, 5, 3, pixels(5, 3, false), true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A second, full-canvas frame makes the file a real animation. It must not show in the
        // result.
        const testing::WebPFrame second{0, 0, c.canvas_w, c.canvas_h, pixels(c.canvas_w, c.canvas_h, false), true};
        const std::string file = testing::animated_webp(c.canvas_w, c.canvas_h, {c.first, second});
        ASSERT_FALSE(file.empty());
        const auto path = dir / (std::string(c.name) + ".webp");
        write_file(path, file);

        // The reference is libwebp's own animation decoder in RGBA mode. Its first GetNext yields
        // the first frame composed on the canvas.
        WebPAnimDecoderOptions options;
        ASSERT_TRUE(WebPAnimDecoderOptionsInit(&options));
        options.color_mode = MODE_RGBA;
        const WebPData data{reinterpret_cast<const uint8_t*>(file.data()), file.size()};
        WebPAnimDecoder* anim = WebPAnimDecoderNew(&data, &options);
        ASSERT_NE(anim, nullptr);
        uint8_t* canvas = nullptr;
        int timestamp = 0;
        ASSERT_TRUE(WebPAnimDecoderGetNext(anim, &canvas, &timestamp));
        // The canvas belongs to the animation decoder, so it is copied before
        // WebPAnimDecoderDelete runs.
        const std::vector<uint8_t> want(canvas, canvas + size_t(c.canvas_w) * c.canvas_h * 4);
        WebPAnimDecoderDelete(anim);

        const DecodedImage img = decode_ok(path);
        ASSERT_EQ(img.width, c.canvas_w);
        ASSERT_EQ(img.height, c.canvas_h);
        ASSERT_EQ(img.channels, 4);
        EXPECT_EQ(std::vector<uint8_t>(img.data.data(), img.data.data() + img.data.size()), want);
    }
}

TEST(DecodeWebp, StillPicturesWithAndWithoutAlpha) {
    TempDir dir;
    // The file is lossless, so red 255 and alpha 0 come back exact.
    run_tool({"convert", "-size", "1x1", "xc:red", "xc:none", "+append", "-define", "webp:lossless=true",
              (dir / "alpha.webp").string()});
    DecodedImage alpha = decode_ok(dir / "alpha.webp");
    ASSERT_EQ(alpha.channels, 4);
    EXPECT_EQ(u8(alpha, 0, 0, 0), 255);
    EXPECT_EQ(u8(alpha, 1, 0, 3), 0);

    // An opaque picture in the default lossy encoding must give three channels, with green checked
    // by margin.
    run_tool({"convert", "-size", "8x8", "xc:lime", (dir / "opaque.webp").string()});
    DecodedImage opaque = decode_ok(dir / "opaque.webp");
    EXPECT_EQ(opaque.channels, 3);
    EXPECT_GT(u8(opaque, 4, 4, 1), 200);
}

// A PNG named .jpg, .gif or with no extension must fail rather than be recognised from its bytes.
// A missing file fails the same Library way, and an upper-case .PNG still decodes.
TEST(DecodeImage, ContentIsNeverSniffed) {
    TempDir dir;
    testing::write_png(dir / "real.png", 1, 1, 1, 8, {0});
    std::filesystem::copy_file(dir / "real.png", dir / "named.jpg");
    std::filesystem::copy_file(dir / "real.png", dir / "named.gif");
    std::filesystem::copy_file(dir / "real.png", dir / "noext");
    std::filesystem::copy_file(dir / "real.png", dir / "UPPER.PNG");
    expect_failure(dir / "named.jpg");
    expect_failure(dir / "named.gif");
    expect_failure(dir / "noext");
    expect_failure(dir / "missing.png");
    EXPECT_TRUE(decode_image(dir / "UPPER.PNG").ok());
}

// A 32-bit value as four big-endian bytes, the order in which PNG stores lengths and CRCs.
std::string be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A PNG chunk: the data length, the type, the data, then the zlib CRC-32 computed over the type
// and data only.
std::string png_chunk(const std::string& type, const std::string& data) {
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), uInt(type.size()));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
    return be32(uint32_t(data.size())) + type + data + be32(uint32_t(crc));
}

TEST(DecodeImage, RefusesDecompressionBombsBeforeAllocating) {
    TempDir dir;
    // PNG: a header claiming 100 000 × 100 000 RGBA pixels (40 GB) with a tiny body.
    std::string ihdr = be32(100000) + be32(100000) + std::string{8, 6, 0, 0, 0};
    std::string idat = std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
    write_file(dir / "bomb.png", std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) +
                                     png_chunk("IDAT", idat) + png_chunk("IEND", ""));
    // GIF: a 65535 × 65535 logical screen with one 1 × 1 frame.
    std::string gif = std::string("GIF89a") + "\xff\xff\xff\xff" + std::string("\x80\x00\x00", 3) +
                      std::string(6, '\0') + std::string(",\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10) +
                      std::string("\x02\x02\x44\x01\x00", 5) + ";";
    write_file(dir / "bomb.gif", gif);
    // BMP: 30 000 × 30 000 at 24 bits (2.7 GB) in a 54-byte file.
    std::string bmp(54, '\0');
    bmp[0] = 'B';
    bmp[1] = 'M';
    // Writes v little-endian, the byte order BMP uses.
    auto le32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp[at + i] = char(v >> (8 * i));
    };
    le32(2, 54);
    le32(10, 54);
    le32(14, 40);
    le32(18, 30000);
    le32(22, 30000);
    bmp[26] = 1;
    bmp[28] = 24;
    write_file(dir / "bomb.bmp", bmp);

    const char* const bombs[] = {"bomb.png", "bomb.gif", "bomb.bmp"};
    for (const char* name : bombs) {
        auto r = decode_image(dir / name);
        ASSERT_FALSE(r.ok()) << name;
        // Each refusal must name the 512 MiB limit in its message.
        EXPECT_NE(r.error().message().find("512 MiB"), std::string::npos) << name << ": " << r.error().message();
    }
    // Measured on their own, in a fresh process: the peak of this one says nothing.
    const testing::ChildOutcome run = testing::in_child([&] {
        return std::none_of(std::begin(bombs), std::end(bombs), [&](const char* name) { return decode_image(dir / name).ok(); });
    });
    ASSERT_TRUE(run.completed);
    EXPECT_TRUE(run.made) << "a bomb was decoded";
    EXPECT_LT(run.rss_rise_kib, 64 * 1024) << "a refused image must not be allocated";
}

}  // namespace
}  // namespace tamsorel
