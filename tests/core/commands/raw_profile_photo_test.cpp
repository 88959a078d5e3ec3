// A PNG whose EXIF lies only in its "Raw profile type exif" text, through the commands: the
// import dates it by its capture time, the inspector names its camera, and its thumbnail stands
// upright.
#include "command_harness.h"
#include "exif_fixtures.h"
#include "hostile_exif.h"
#include "shell_tools.h"
#include "test_files.h"

#include <gtest/gtest.h>
#include <webp/decode.h>

namespace tamsorel::testing {
namespace {

namespace fs = std::filesystem;

TEST(RawProfilePhoto, ImportedDatedNamedAndTurnedUpright) {
    CommandHarness h;
    const fs::path lib = install_test_library(h);
    // Its left quarter red, the rest blue: turned a quarter clockwise, the red is on top.
    const fs::path drawn = h.dir / "drawn.png", photo = h.dir / "photo.png";
    ASSERT_TRUE(sh("convert -size 40x30 xc:blue -fill red -draw 'rectangle 0,0 9,29' PNG24:" + quoted(drawn)));
    write_file(photo, png_with_chunks(read_file(drawn), raw_profile_chunk("zTXt", plain_exif_block())));

    const Json reply = h.ok("items_import", "{\"paths\":" + Json::array({photo.string()}).dump() +
                                                ",\"options\":{\"exifToCreated\":true}}");
    ASSERT_EQ(reply["imported"].size(), 1u);
    const Json& item = reply["imported"][0];
    EXPECT_EQ(item["createdAt"], *plain_exif_fields().capture_time);  // 2019-04-05 01:11:12 UTC
    EXPECT_EQ(item["width"], 30);
    EXPECT_EQ(item["height"], 40);
    const std::string id = item["id"];
    EXPECT_EQ(h.ok("item_exif", "{\"id\":\"" + id + "\"}")["camera"], "Canon EOS 5D");

    h.wait_idle();
    const std::string thumb = read_file(lib / "thumbs" / (id + ".webp"));
    int w = 0, h_px = 0;
    uint8_t* rgba = WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(thumb.data()), thumb.size(), &w, &h_px);
    ASSERT_NE(rgba, nullptr);
    EXPECT_EQ(w, 384);
    EXPECT_EQ(h_px, 512);
    auto pixel = [&](int x, int y) { return rgba + (size_t(y) * size_t(w) + size_t(x)) * 4; };
    const uint8_t* top = pixel(w / 2, 20);
    const uint8_t* bottom = pixel(w / 2, h_px - 20);
    EXPECT_GT(top[0], 200);
    EXPECT_LT(top[2], 60);
    EXPECT_LT(bottom[0], 60);
    EXPECT_GT(bottom[2], 200);
    WebPFree(rgba);
}

}  // namespace
}  // namespace tamsorel::testing
