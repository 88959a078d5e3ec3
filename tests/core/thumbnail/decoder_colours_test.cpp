// Colours as ImageMagick draws the same files: PNG transparency by tRNS on grey and RGB at every
// depth, TIFFs with associated (premultiplied) alpha, and CMYK and YCCK JPEGs, whose inks
// Adobe's convention stores inverted.

#include "thumb_fixtures.h"
#include "temp_dir.h"
#include "thumbnail/decoders.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace tamsorel {
namespace {

using testing::run_tool;
using testing::TempDir;

void expect_like_magick(const std::filesystem::path& file, int tolerance) {
    SCOPED_TRACE(file.filename().string());
    auto decoded = decode_image(file);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message();
    testing::expect_rgba_near(*decoded, testing::reference_rgba(file), tolerance);
}

std::string be16(uint16_t v) { return {char(v >> 8), char(v)}; }
std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::string png_chunk(const std::string& type, const std::string& data) {
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), uInt(type.size()));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
    return be32(uint32_t(data.size())) + type + data + be32(uint32_t(crc));
}

// A PNG of 8 × 4 pixels: grey (colour type 0) or RGB (2) at `depth` bits, its samples a ramp
// across each row, with a tRNS chunk naming the colour of column 2 as transparent.
std::string trns_png(int colour_type, int depth) {
    const int w = 8, h = 4, channels = colour_type == 2 ? 3 : 1, max = (1 << depth) - 1;
    auto value = [&](int x, int c) { return (x * (max / 7) + c * max / 3) % (max + 1); };
    std::string raw;
    for (int y = 0; y < h; ++y) {
        raw += '\0';
        uint32_t bits = 0;
        int nbits = 0;
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c) {
                if (depth == 16) {
                    raw += be16(uint16_t(value(x, c)));
                    continue;
                }
                bits = bits << depth | uint32_t(value(x, c));
                nbits += depth;
                if (nbits == 8) raw += char(bits), bits = 0, nbits = 0;
            }
        }
    }
    std::string packed(compressBound(uLong(raw.size())), '\0');
    uLongf len = uLongf(packed.size());
    compress(reinterpret_cast<Bytef*>(packed.data()), &len, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
    packed.resize(len);
    std::string trns;
    for (int c = 0; c < channels; ++c) trns += be16(uint16_t(value(2, c)));
    const std::string ihdr = be32(w) + be32(h) + std::string{char(depth), char(colour_type), 0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("tRNS", trns) +
           png_chunk("IDAT", packed) + png_chunk("IEND", "");
}

TEST(DecoderColours, PngTransparencyByTrnsOnGreyAndRgb) {
    TempDir dir;
    const std::pair<int, int> forms[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}};
    for (auto [type, depth] : forms) {
        const auto file = dir / ("trns-" + std::to_string(type) + "-" + std::to_string(depth) + ".png");
        testing::write_file(file, trns_png(type, depth));
        // (ImageMagick rounds the colour it keeps under a fully transparent 16-bit pixel one
        // step lower.)
        expect_like_magick(file, depth == 16 ? 1 : 0);
        // Exactly one column is transparent; the others keep their colour, opaque.
        auto img = decode_image(file);
        ASSERT_TRUE(img.ok());
        EXPECT_EQ(img->channels, type == 2 ? 4 : 2);
    }
}

// The key colour under transparent pixels must not tint the thumbnail: a red pixel next to a
// transparent green one, enlarged, blends into red of falling opacity, never into green.
TEST(DecoderColours, TransparentColoursDoNotBleedIntoTheThumbnail) {
    TempDir dir;
    std::string raw = std::string("\0", 1) + std::string("\xFF\x00\x00\x00\xFF\x00", 6);
    std::string packed(compressBound(uLong(raw.size())), '\0');
    uLongf len = uLongf(packed.size());
    compress(reinterpret_cast<Bytef*>(packed.data()), &len, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
    packed.resize(len);
    const std::string ihdr = be32(2) + be32(1) + std::string{8, 2, 0, 0, 0};
    testing::write_file(dir / "key.png", std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) +
                                              png_chunk("tRNS", be16(0) + be16(255) + be16(0)) +
                                              png_chunk("IDAT", packed) + png_chunk("IEND", ""));
    auto fitted = decode_fitted(dir / "key.png");
    ASSERT_TRUE(fitted.ok()) << fitted.error().message();
    ASSERT_EQ(fitted->width, 512u);
    ASSERT_EQ(fitted->channels, 4);
    int visible = 0, translucent = 0;
    for (size_t i = 0; i < size_t(fitted->width) * fitted->height; ++i) {
        const uint8_t* px = fitted->data.data() + i * 4;
        if (px[3] == 0) continue;
        ++visible;
        if (px[3] < 255) ++translucent;
        EXPECT_GE(px[0], 250) << "pixel " << i;
        EXPECT_LE(px[1], 2) << "pixel " << i;
        if (px[1] > 2) break;
    }
    EXPECT_GT(visible, 0);
    EXPECT_GT(translucent, 0);
}

// CMYK with an alpha sample after the black keeps it, associated or not, as ImageMagick and
// libvips read it: orange inks, opaque, half and fully transparent; associated inks are stored
// multiplied by their alpha and come back the same colour.
TEST(DecoderColours, TiffCmykKeepsItsAlpha) {
    TempDir dir;
    const uint8_t inks[4] = {0, 128, 191, 55};  // rgb(200, 100, 50) as ImageMagick separates it
    const uint8_t alphas[3] = {255, 128, 0};
    for (const uint16_t kind : {uint16_t(EXTRASAMPLE_UNASSALPHA), uint16_t(EXTRASAMPLE_ASSOCALPHA)}) {
        const bool associated = kind == EXTRASAMPLE_ASSOCALPHA;
        const auto file = dir / (associated ? "cmyka-associated.tif" : "cmyka-unassociated.tif");
        SCOPED_TRACE(file.filename().string());
        TIFF* t = testing::start_tiff(file, 3, 1, 5, 8, PHOTOMETRIC_SEPARATED);
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind);
        std::vector<uint8_t> row;
        for (const uint8_t a : alphas) {
            for (const uint8_t ink : inks) row.push_back(associated ? uint8_t((ink * a + 127) / 255) : ink);
            row.push_back(a);
        }
        ASSERT_EQ(TIFFWriteScanline(t, row.data(), 0, 0), 1);
        TIFFClose(t);

        auto decoded = decode_image(file);
        ASSERT_TRUE(decoded.ok()) << decoded.error().message();
        ASSERT_EQ(decoded->channels, 4);
        ASSERT_EQ(decoded->type, SampleType::U8);
        for (size_t x = 0; x < 3; ++x) {
            const uint8_t* px = decoded->data.data() + x * 4;
            EXPECT_EQ(px[3], alphas[x]) << x;
            if (alphas[x] == 0) continue;
            EXPECT_TRUE(testing::near(px, {200, 100, 50}, 2)) << x << ": " << int(px[0]) << "," << int(px[1]) << "," << int(px[2]);
        }
        if (!associated) expect_like_magick(file, 1);
    }
    // And a file ImageMagick separates itself.
    const auto magick = dir / "magick-cmyka.tif";
    run_tool({"convert", "-size", "16x4", "gradient:rgba(200,100,50,1)-rgba(20,160,220,0)", "-colorspace", "CMYK",
              "-define", "tiff:alpha=unassociated", magick.string()});
    expect_like_magick(magick, 1);
}

TEST(DecoderColours, TiffAssociatedAlphaIsDividedOut) {
    TempDir dir;
    for (const char* depth : {"8", "16"}) {
        for (const char* alpha : {"associated", "unassociated"}) {
            const auto file = dir / (std::string(alpha) + depth + ".tif");
            // Half-transparent orange over a row of fading alpha, and one fully transparent pixel.
            run_tool({"convert", "-size", "16x4", "gradient:rgba(200,100,50,1)-rgba(200,100,50,0.2)", "-rotate",
                      "90", "-fill", "none", "-draw", "color 0,0 point", "-depth", depth, "-define",
                      std::string("tiff:alpha=") + alpha, file.string()});
            expect_like_magick(file, 1);
        }
    }
}

// A 16 × 16 CMYK or YCCK JPEG written through libjpeg with Adobe's marker, its stored inks
// inverted (255 = no ink): a different colour in each quarter.
void write_adobe_jpeg(const std::filesystem::path& path, J_COLOR_SPACE stored) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_stdio_dest(&c, f);
    c.image_width = 16;
    c.image_height = 16;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, stored);
    c.write_Adobe_marker = TRUE;
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    static const uint8_t inks[4][4] = {{51, 128, 204, 26}, {0, 0, 0, 0}, {255, 0, 255, 64}, {10, 200, 30, 150}};
    uint8_t row[16 * 4];
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const uint8_t* ink = inks[(y / 8) * 2 + x / 8];
            for (int k = 0; k < 4; ++k) row[4 * x + k] = uint8_t(255 - ink[k]);
        }
        JSAMPROW r = row;
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

TEST(DecoderColours, CmykAndYcckJpegs) {
    TempDir dir;
    write_adobe_jpeg(dir / "cmyk.jpg", JCS_CMYK);
    write_adobe_jpeg(dir / "ycck.jpg", JCS_YCCK);
    run_tool({"convert", "-size", "16x16", "gradient:rgb(200,120,40)-rgb(20,160,220)", "-colorspace", "CMYK",
              (dir / "magick-cmyk.jpg").string()});
    // The quarters' colours as plain numbers: (1 − ink) × (1 − black) for each channel.
    auto cmyk = decode_image(dir / "cmyk.jpg");
    ASSERT_TRUE(cmyk.ok());
    ASSERT_EQ(cmyk->channels, 3);
    const uint8_t* first = cmyk->data.data() + (2 * 16 + 2) * 3;
    EXPECT_NEAR(first[0], 204 * 229 / 255, 3);
    EXPECT_NEAR(first[1], 127 * 229 / 255, 3);
    EXPECT_NEAR(first[2], 51 * 229 / 255, 3);
    for (const char* name : {"cmyk.jpg", "ycck.jpg", "magick-cmyk.jpg"}) expect_like_magick(dir / name, 2);
}

}  // namespace
}  // namespace tamsorel
