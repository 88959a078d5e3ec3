// Size fitting, box sampling and the orientation turn, on pictures built in memory.

#include "thumbnail/box_resize.h"
#include "thumbnail/rgba_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tamsorel {
namespace {

template <class T>
DecodedImage make_image(uint32_t w, uint32_t h, uint8_t channels, SampleType type, const std::vector<T>& values) {
    auto img = allocate_image(w, h, channels, type);
    EXPECT_TRUE(img.ok());
    EXPECT_EQ(values.size() * sizeof(T), img->data.size());
    std::memcpy(img->data.data(), values.data(), img->data.size());
    return std::move(img).value();
}

template <class T>
std::vector<T> samples(const DecodedImage& img) {
    std::vector<T> out(img.data.size() / sizeof(T));
    std::memcpy(out.data(), img.data.data(), img.data.size());
    return out;
}

TEST(FitThumbnailSize, FitsIntoTheBoxAndEnlargesSmallPictures) {
    struct Case {
        uint32_t w, h, nw, nh;
    };
    const Case cases[] = {
        {4000, 3000, 512, 384}, {3000, 4000, 384, 512}, {100, 50, 512, 256}, {1, 1000, 1, 512},
        {3, 1000, 2, 512},      {1000, 333, 512, 170},  {1, 1, 512, 512},    {100000, 1, 512, 1},
        {512, 512, 512, 512},   {595, 842, 362, 512},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fit_thumbnail_size(c.w, c.h), (ThumbSize{c.nw, c.nh})) << c.w << "x" << c.h;
    }
}

TEST(ResizeBox, IntegerMeansRoundHalfUpAndFloatMeansArePlain) {
    // Columns 0-1 and 2-3 are averaged: 10.5 and 25.
    auto grey = resize_box(make_image<uint8_t>(4, 1, 1, SampleType::U8, {10, 11, 20, 30}), 2, 1);
    ASSERT_TRUE(grey.ok());
    EXPECT_EQ(samples<uint8_t>(*grey), (std::vector<uint8_t>{11, 25}));

    // Floats are the plain mean, not mean + 0.5 (which would wash out every float picture).
    auto f = resize_box(make_image<float>(4, 1, 3, SampleType::F32,
                                          {0.1f, 0.2f, 0.3f, 0.2f, 0.4f, 0.6f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f}),
                        2, 1);
    ASSERT_TRUE(f.ok());
    const auto fs = samples<float>(*f);
    const float want[] = {0.15f, 0.3f, 0.45f, 0.5f, 0.5f, 0.5f};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(fs[i], want[i], 1e-6) << i;

    // 16-bit sums do not overflow and stay at the channel's maximum.
    auto wide = resize_box(make_image<uint16_t>(2, 2, 2, SampleType::U16, {65535, 65535, 65534, 65535, 65535, 0, 65535, 1}), 1, 1);
    ASSERT_TRUE(wide.ok());
    EXPECT_EQ(samples<uint16_t>(*wide), (std::vector<uint16_t>{65535, 32768}));
}

TEST(ResizeBox, UnevenSpansFollowTheCeilRule) {
    // 3 columns into 2: rx = 1.5, so column 0 covers source columns 0-1 and column 1 covers 2.
    std::vector<uint8_t> px(12);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(100 * (i % 3));
    auto out = resize_box(make_image<uint8_t>(3, 4, 1, SampleType::U8, px), 2, 2);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(samples<uint8_t>(*out), (std::vector<uint8_t>{50, 200, 50, 200}));
}

TEST(ResizeBox, EnlargingBlendsNeighboursAndTruncates) {
    // 2 × 1 into 4 × 1: spans [0,1), empty at 1 (f = 0.25), [1,2), [1,2).
    auto line = resize_box(make_image<uint8_t>(2, 1, 1, SampleType::U8, {0, 99}), 4, 1);
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(samples<uint8_t>(*line), (std::vector<uint8_t>{0, 24, 99, 99}));  // 24.75 truncated

    // 2 × 2 into 4 × 4: an empty column span, an empty row span, and both (bilinear).
    auto square = resize_box(make_image<uint8_t>(2, 2, 1, SampleType::U8, {0, 100, 200, 40}), 4, 4);
    ASSERT_TRUE(square.ok());
    const auto s = samples<uint8_t>(*square);
    EXPECT_EQ(s[0 * 4 + 1], 25);  // between columns 0 and 1 of row 0
    EXPECT_EQ(s[1 * 4 + 0], 50);  // between rows 0 and 1 of column 0
    EXPECT_EQ(s[1 * 4 + 1], 58);  // 0.75·(0.75·0 + 0.25·100) + 0.25·(0.75·200 + 0.25·40) = 58.75
    EXPECT_EQ(s[3 * 4 + 3], 40);

    // The same blends on floats are not truncated.
    auto fline = resize_box(make_image<float>(2, 1, 3, SampleType::F32, {0, 0, 0, 0.99f, 0.99f, 0.99f}), 4, 1);
    ASSERT_TRUE(fline.ok());
    EXPECT_NEAR(samples<float>(*fline)[3], 0.2475f, 1e-6);
}

TEST(ResizeBox, ChannelsStayApart) {
    // RGBA: each channel averaged on its own, alpha included.
    auto out = resize_box(make_image<uint8_t>(2, 1, 4, SampleType::U8, {255, 0, 0, 0, 0, 0, 255, 255}), 1, 1);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(samples<uint8_t>(*out), (std::vector<uint8_t>{128, 0, 128, 128}));
}

TEST(ResizeBox, ReadingRowByRowGivesTheSamePixels) {
    // Shrinking, enlarging and uneven ratios, on noise, in both layouts and several formats.
    struct Case {
        uint32_t w, h, nw, nh;
        uint8_t channels;
    };
    const Case cases[] = {{4000, 30, 512, 4, 3},   {37, 1000, 19, 512, 1}, {3, 1000, 2, 512, 4},
                          {100, 50, 512, 256, 2},  {7, 5, 512, 366, 3},    {1, 1000, 1, 512, 1},
                          {999, 333, 512, 171, 4}, {2, 2, 512, 512, 3},
                          // Spans of 600 rows (past the narrow sums), spans that share a row,
                          // a row of output from every row.
                          {50, 3000, 8, 5, 3},     {30, 700, 22, 398, 2},  {20, 1000, 20, 999, 1},
                          {9, 10, 9, 3, 4},        {5000, 64, 512, 1, 3}};
    uint32_t seed = 12345;
    for (const Case& c : cases) {
        std::vector<uint8_t> px(size_t(c.w) * c.h * c.channels);
        for (auto& v : px) v = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
        DecodedImage src = make_image<uint8_t>(c.w, c.h, c.channels, SampleType::U8, px);
        auto whole = resize_box(src, c.nw, c.nh);
        ASSERT_TRUE(whole.ok());
        // Top row first, and bottom row first as most BMP files store them.
        for (const bool bottom_up : {false, true}) {
            uint32_t next = 0;
            const StreamedShape shape{c.w, c.h, c.channels, SampleType::U8, bottom_up};
            auto streamed = resize_box_streamed(shape, c.nw, c.nh, [&](uint8_t* dst) {
                EXPECT_LT(next, c.h);
                const uint32_t y = bottom_up ? c.h - 1 - next : next;
                ++next;
                std::memcpy(dst, src.data.data() + size_t(y) * src.row_bytes(), src.row_bytes());
                return true;
            });
            ASSERT_TRUE(streamed.ok());
            EXPECT_EQ(next, c.h);
            EXPECT_EQ(samples<uint8_t>(*streamed), samples<uint8_t>(*whole))
                << c.w << "x" << c.h << " -> " << c.nw << "x" << c.nh << (bottom_up ? " bottom up" : "");
        }
    }

    // A reader that fails ends the resize with an error.
    auto failed = resize_box_streamed({10, 10, 1, SampleType::U8, false}, 5, 5, [](uint8_t*) { return false; });
    EXPECT_FALSE(failed.ok());
}

TEST(ToRgba8, ConvertsEveryFormat) {
    auto grey_alpha16 = make_image<uint16_t>(1, 1, 2, SampleType::U16, {65535, 32896});
    EXPECT_EQ(to_rgba8(grey_alpha16).rgba, (std::vector<uint8_t>{255, 255, 255, 128}));
    auto grey8 = make_image<uint8_t>(1, 1, 1, SampleType::U8, {7});
    EXPECT_EQ(to_rgba8(grey8).rgba, (std::vector<uint8_t>{7, 7, 7, 255}));
    auto rgb16 = make_image<uint16_t>(1, 1, 3, SampleType::U16, {0, 257 * 100, 128});
    EXPECT_EQ(to_rgba8(rgb16).rgba, (std::vector<uint8_t>{0, 100, 0, 255}));
    auto rgbaf = make_image<float>(1, 1, 4, SampleType::F32, {-1.0f, 0.5f, 2.0f, 1.0f});
    EXPECT_EQ(to_rgba8(rgbaf).rgba, (std::vector<uint8_t>{0, 128, 255, 255}));
}

TEST(ApplyOrientation, TurnsAndMirrorsAsTheExifValueSays) {
    // A 3 × 2 picture whose pixels carry their own letters in the red channel:
    //   a b c
    //   d e f
    RgbaImage src;
    src.width = 3;
    src.height = 2;
    for (char c : std::string("abcdef")) src.rgba.insert(src.rgba.end(), {uint8_t(c), 0, 0, 255});
    auto letters = [](const RgbaImage& img) {
        std::string s;
        for (uint32_t y = 0; y < img.height; ++y) {
            for (uint32_t x = 0; x < img.width; ++x) s += char(img.rgba[(y * img.width + x) * 4]);
            s += '/';
        }
        return s;
    };
    struct Case {
        uint32_t orientation;
        const char* expected;
    };
    const Case cases[] = {
        {0, "abc/def/"}, {1, "abc/def/"},   {2, "cba/fed/"},   {3, "fed/cba/"},  {4, "def/abc/"},
        {5, "ad/be/cf/"}, {6, "da/eb/fc/"}, {7, "fc/eb/da/"}, {8, "cf/be/ad/"}, {9, "abc/def/"},
    };
    for (const Case& c : cases) EXPECT_EQ(letters(apply_orientation(src, c.orientation)), c.expected) << c.orientation;
}

}  // namespace
}  // namespace tamsorel
