// The row-at-a-time lossless WebP decoder against libwebp's own decode of the same files, made
// by libwebp's encoder with the settings that bring out each part of the format: transforms,
// palettes packing several pixels into one, the colour cache, copies from far back, alpha.

#include "thumbnail/lossless_webp.h"
#include "thumbnail/decoders.h"
#include "thumbnail/webp_chunks.h"

#include "temp_dir.h"
#include "test_files.h"
#include "vp8l_writer.h"

#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tamsorel {
namespace {

struct Rgba {
    int width = 0, height = 0;
    std::vector<uint8_t> px;  // RGBA
};

// Smooth light with noise, as a photo has.
Rgba photo(int w, int h, bool alpha) {
    Rgba p{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    uint32_t seed = 99;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* q = &p.px[(size_t(y) * w + x) * 4];
            seed = seed * 1103515245u + 12345u;
            const int noise = int(seed >> 28) - 8;
            q[0] = uint8_t(std::clamp(x * 255 / w + noise, 0, 255));
            q[1] = uint8_t(std::clamp(y * 255 / h - noise, 0, 255));
            q[2] = uint8_t(std::clamp((x + y) * 128 / (w + h) + 60 + noise, 0, 255));
            q[3] = alpha ? uint8_t(std::clamp(255 - y * 300 / h, 0, 255)) : 255;
        }
    }
    return p;
}

// `colours` colours in bands and blocks, so a palette is used and, for few colours, packed.
Rgba few_colours(int w, int h, int colours) {
    Rgba p{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int c = ((x / 7) * 3 + (y / 5) * 5 + (x * y) % 3) % colours;
            uint8_t* q = &p.px[(size_t(y) * w + x) * 4];
            q[0] = uint8_t(c * 37), q[1] = uint8_t(255 - c * 11), q[2] = uint8_t(c * 91), q[3] = 255;
        }
    }
    return p;
}

// Rows that repeat a long pattern, so copies reach far back.
Rgba repeating(int w, int h) {
    Rgba p = photo(w, h, false);
    const size_t period = 1500 * 4;
    for (size_t i = period; i < p.px.size(); ++i) p.px[i] = p.px[i - period];
    return p;
}

// A large picture of every kind of content one after another, in bands: smooth light with noise
// and alpha, a few colours in blocks, hard edges, and a band that repeats one from far above.
Rgba varied(int w, int h) {
    Rgba p = photo(w, h, true);
    const Rgba blocks = few_colours(w, h, 23);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* q = &p.px[(size_t(y) * w + x) * 4];
            const int band = (y * 5 / h + x / 400) % 5;
            if (band == 1) std::memcpy(q, &blocks.px[(size_t(y) * w + x) * 4], 4);
            if (band == 2) q[0] = uint8_t((x ^ y) & 0xe0), q[3] = (x / 9 + y / 7) % 3 ? 255 : 0;
            if (band == 3 && y >= 700) std::memcpy(q, q - size_t(700) * w * 4, 4);
        }
    }
    return p;
}

std::string encode(const Rgba& p, int method, float quality, int near_lossless = 100) {
    WebPConfig config;
    EXPECT_TRUE(WebPConfigInit(&config));
    config.lossless = 1;
    config.method = method;
    config.quality = quality;
    config.exact = 1;
    config.near_lossless = near_lossless;
    WebPPicture pic;
    EXPECT_TRUE(WebPPictureInit(&pic));
    pic.use_argb = 1;
    pic.width = p.width;
    pic.height = p.height;
    EXPECT_TRUE(WebPPictureImportRGBA(&pic, p.px.data(), p.width * 4));
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    EXPECT_TRUE(WebPEncode(&config, &pic)) << pic.error_code;
    std::string out(reinterpret_cast<const char*>(writer.mem), writer.size);
    WebPMemoryWriterClear(&writer);
    WebPPictureFree(&pic);
    return out;
}

// Every row, or what failed; the file's bytes read through the reader of pictures, as the
// decoder reads a file.
Result<std::vector<uint8_t>> decode_rows(const std::string& file, uint8_t& channels) {
    const PictureBytes picture = PictureBytes::in_memory(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    TAM_ASSIGN(const WebPLayout layout, read_webp_layout(picture));
    TAM_ASSIGN(RowSourcePtr rows, open_lossless_webp_rows(picture, layout.image->at));
    TAM_TRY(rows->start());
    channels = rows->shape().channels;
    std::vector<uint8_t> out(rows->row_bytes() * rows->shape().height);
    for (uint32_t y = 0; y < rows->shape().height; ++y) {
        if (!rows->next_row(out.data() + y * rows->row_bytes())) return rows->failure();
    }
    return out;
}

TEST(LosslessWebp, RowsMatchLibwebpsDecode) {
    struct Case {
        std::string name;
        Rgba picture;
        int method;
        float quality;
        int near_lossless = 100;
    };
    const std::vector<Case> cases = {
        {"photo, fastest", photo(150, 97, false), 0, 0},
        {"photo, default", photo(150, 97, false), 4, 75},
        {"photo, smallest", photo(150, 97, false), 6, 100},
        {"photo, near lossless", photo(150, 97, false), 4, 75, 40},
        {"photo with alpha", photo(131, 77, true), 4, 75},
        {"photo with alpha, smallest", photo(131, 77, true), 6, 100},
        {"two colours", few_colours(101, 33, 2), 4, 75},
        {"three colours", few_colours(101, 33, 3), 4, 75},
        {"four colours", few_colours(99, 31, 4), 6, 100},
        {"eleven colours", few_colours(97, 35, 11), 4, 75},
        {"sixteen colours", few_colours(97, 35, 16), 4, 75},
        {"seventeen colours", few_colours(97, 35, 17), 4, 75},
        {"two hundred colours", few_colours(120, 60, 200), 6, 100},
        {"far copies", repeating(700, 60), 4, 75},
        {"one column", photo(1, 57, false), 4, 75},
        {"one row", photo(57, 1, true), 4, 75},
        {"one pixel", photo(1, 1, false), 4, 75},
        // More pixels than copies can reach back over: the ring of recent pixels wraps.
        {"varied, 1600 × 1600", varied(1600, 1600), 4, 75},
        {"sixteen colours, 1701 × 1500", few_colours(1701, 1500, 16), 4, 75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = encode(c.picture, c.method, c.quality, c.near_lossless);
        ASSERT_FALSE(file.empty());
        uint8_t channels = 0;
        auto ours = decode_rows(file, channels);
        ASSERT_TRUE(ours.ok()) << ours.error().message();
        int w = 0, h = 0;
        const auto* data = reinterpret_cast<const uint8_t*>(file.data());
        uint8_t* theirs = channels == 4 ? WebPDecodeRGBA(data, file.size(), &w, &h) : WebPDecodeRGB(data, file.size(), &w, &h);
        ASSERT_NE(theirs, nullptr);
        ASSERT_EQ(w, c.picture.width);
        ASSERT_EQ(h, c.picture.height);
        ASSERT_EQ(ours->size(), size_t(w) * h * channels);
        EXPECT_EQ(std::memcmp(ours->data(), theirs, ours->size()), 0);
        WebPFree(theirs);
    }
}

// Its chunk declares one byte less than the stream holds, so the stream's last byte sits where
// the pad byte would: libwebp reads on to the RIFF's end, and so does the decoder, on either road.
TEST(LosslessWebp, AStreamRunsOnPastItsChunksDeclaredSize) {
    const Rgba picture = photo(150, 97, false);
    const std::string file = encode(picture, 4, 75);
    ASSERT_EQ(file.compare(12, 4, "VP8L"), 0);
    const std::string stream = file.substr(20, uint8_t(file[16]) | uint8_t(file[17]) << 8 | uint8_t(file[18]) << 16);
    auto le32 = [](size_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto riff = [&](const std::string& s, size_t declared) {
        return "RIFF" + le32(4 + 8 + s.size()) + "WEBP" + "VP8L" + le32(declared) + s;
    };
    const std::string past = riff(stream, stream.size() - 1);
    int w = 0, h = 0;
    uint8_t* theirs = WebPDecodeRGB(reinterpret_cast<const uint8_t*>(past.data()), past.size(), &w, &h);
    ASSERT_NE(theirs, nullptr);
    const std::vector<uint8_t> expected(theirs, theirs + size_t(w) * h * 3);
    WebPFree(theirs);

    uint8_t channels = 0;
    auto ours = decode_rows(past, channels);
    ASSERT_TRUE(ours.ok()) << ours.error().message();
    EXPECT_TRUE(*ours == expected);
    // The last byte is needed: without it the stream is cut short.
    auto cut = decode_rows(riff(stream.substr(0, stream.size() - 1), stream.size() - 1), channels);
    ASSERT_FALSE(cut.ok());

    testing::TempDir dir;
    testing::write_file(dir / "past.webp", past);
    auto whole = decode_image(dir / "past.webp");
    ASSERT_TRUE(whole.ok()) << whole.error().message();
    ASSERT_EQ(whole->data.size(), expected.size());
    EXPECT_EQ(std::memcmp(whole->data.data(), expected.data(), expected.size()), 0);
}

// Three pixels through a colour cache of two slots: a literal that lands in slot 0, a look-up of
// slot 1, never written, which gives zero, and a look-up of slot 0. The zero looked up goes into
// the cache as every pixel made does, into zero's own slot 0, so the last pixel is zero too, not
// the literal: as libwebp decodes it.
TEST(LosslessWebp, AColourLookedUpInTheCacheGoesIntoItToo) {
    using testing::prefix_code;
    constexpr uint32_t kLiteral = 0xffc86432;  // its slot among two is 0
    testing::Vp8lWriter w;
    w.header(3, 1);
    w.bits(0, 1);  // no transform
    w.bits(1, 1), w.bits(1, 4);  // a colour cache of 2^1 slots
    w.bits(0, 1);  // one group of codes
    std::vector<uint8_t> green(256 + 24 + 2, 0);
    green[kLiteral >> 8 & 0xff] = 1;
    green[256 + 24] = green[256 + 24 + 1] = 2;  // slots 0 and 1
    auto only = [](size_t size, uint32_t symbol) {
        std::vector<uint8_t> lengths(size, 0);
        lengths[symbol] = 1;
        return prefix_code(lengths);
    };
    const testing::PrefixCode main_green = prefix_code(green), red = only(256, kLiteral >> 16 & 0xff),
                              blue = only(256, kLiteral & 0xff), alpha = only(256, kLiteral >> 24), distance = only(40, 0);
    w.code(main_green), w.code(red), w.code(blue), w.code(alpha), w.code(distance);
    w.symbol(main_green, int(kLiteral >> 8 & 0xff));
    w.symbol(main_green, 256 + 24 + 1);
    w.symbol(main_green, 256 + 24);
    const std::string file = testing::vp8l_file(w.bytes());

    int width = 0, height = 0;
    uint8_t* theirs = WebPDecodeRGB(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &width, &height);
    ASSERT_NE(theirs, nullptr);
    const std::vector<uint8_t> expected(theirs, theirs + size_t(width) * height * 3);
    WebPFree(theirs);
    ASSERT_EQ(expected, (std::vector<uint8_t>{0xc8, 0x64, 0x32, 0, 0, 0, 0, 0, 0}));

    uint8_t channels = 0;
    auto ours = decode_rows(file, channels);
    ASSERT_TRUE(ours.ok()) << ours.error().message();
    EXPECT_EQ(*ours, expected);
}

// A file cut short or with damaged bytes fails with the decoder's words, or decodes to
// something; it never reads past what it holds.
TEST(LosslessWebp, DamagedFilesFailCleanly) {
    const std::string file = encode(photo(90, 40, true), 4, 75);
    uint8_t channels = 0;
    auto cut = decode_rows(file.substr(0, file.size() / 2), channels);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error().message(), "サムネイル生成に失敗: WebP: データが足りません");
    uint32_t seed = 7;
    for (int i = 0; i < 200; ++i) {
        std::string damaged = file;
        for (int k = 0; k < 3; ++k) {
            seed = seed * 1103515245u + 12345u;
            const size_t at = 21 + (seed >> 8) % (damaged.size() - 21);  // past the size fields
            damaged[at] = char(uint8_t(damaged[at]) ^ uint8_t(1u << (seed >> 29)));
        }
        auto result = decode_rows(damaged, channels);
        if (!result.ok()) {
            EXPECT_EQ(result.error().message().rfind("サムネイル生成に失敗: WebP: ", 0), 0u);
        }
    }
}

}  // namespace
}  // namespace tamsorel
