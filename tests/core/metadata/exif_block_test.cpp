// The EXIF fields of every container the readers walk, read from the block alone: the same
// fields exiftool wrote, in JPEG, PNG (eXIf), WebP, TIFF of both byte orders (whose fields
// are gathered from its directories wherever they lie), HEIF and AVIF, from the file and from
// its bytes.
#include "metadata/exif.h"
#include "metadata/exif_block.h"

#include "exif_fixtures.h"
#include "hostile_exif.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tamsorel {
namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ExifBlock, EveryContainerGivesTheFieldsWritten) {
    testing::TempDir dir;
    struct Case {
        const char* name;
        const char* make;  // the convert options after the size
        PictureContainer container;
    };
    const Case cases[] = {
        {"photo.jpg", "xc:red", PictureContainer::Jpeg},
        {"photo.png", "xc:red", PictureContainer::Png},
        {"photo.webp", "xc:red", PictureContainer::WebP},
        {"little.tif", "xc:red", PictureContainer::Tiff},
        {"big.tif", "-endian MSB xc:red", PictureContainer::Tiff},
        {"photo.heic", "xc:red", PictureContainer::Bmff},
        {"photo.avif", "xc:red", PictureContainer::Bmff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto p = dir / c.name;
        const std::string cmd = std::string("convert -size 40x30 ") + c.make + " '" + p.string() +
                                "' && exiftool -q -overwrite_original -Orientation#=6 -Make=Canon '-Model=Canon EOS R5' "
                                "-GPSLatitude=35.5 -GPSLatitudeRef=S -GPSLongitude=139.25 -GPSLongitudeRef=E "
                                "'-DateTimeOriginal=2023:01:02 03:04:05' -OffsetTimeOriginal=+09:00 '" + p.string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const std::string bytes = slurp(p);
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        EXPECT_EQ(picture_container(PictureBytes::in_memory(data, bytes.size())), c.container);
        for (const ExifFacts& f : {read_exif_facts(data, bytes.size()),
                                   ExifFacts{read_exif_orientation(p), read_exif_gps(p), read_exif_capture_time(p),
                                             read_exif_camera(p)}}) {
            EXPECT_EQ(f.orientation, 6u);
            ASSERT_TRUE(f.gps);
            EXPECT_DOUBLE_EQ(f.gps->latitude, -35.5);
            EXPECT_DOUBLE_EQ(f.gps->longitude, 139.25);
            EXPECT_EQ(f.capture_time, 1672596245);  // 2023-01-01 18:04:05 UTC
            EXPECT_EQ(f.camera, "Canon EOS R5");
        }
    }
}

// A block the file declares larger than the bound is passed over, and one cut short by the
// file's end is not read at all.
TEST(ExifBlock, ABlockPastTheBoundOrTheEndIsPassedOver) {
    const std::string tiff = std::string("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 26);
    auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto webp = [&](uint32_t declared, const std::string& payload) {
        const std::string chunk = "EXIF" + le32(declared) + payload;
        return "RIFF" + le32(uint32_t(4 + chunk.size())) + "WEBP" + chunk;
    };
    struct Case {
        std::string bytes;
        std::optional<uint32_t> orientation;
    };
    const Case cases[] = {
        {webp(uint32_t(tiff.size()), tiff), 6u},
        {webp(uint32_t(tiff.size()) + 100, tiff), std::nullopt},
        {webp(uint32_t(kMostExifBlockBytes) + 2, tiff + std::string(kMostExifBlockBytes, '\0')), std::nullopt},
    };
    for (const Case& c : cases) {
        const auto* data = reinterpret_cast<const uint8_t*>(c.bytes.data());
        EXPECT_EQ(read_exif_facts(data, c.bytes.size()).orientation, c.orientation);
    }
}

// A HEIF picture's "Exif" item is found wherever its boxes place it, when it is one piece; a
// hostile block there reads as it does anywhere.
TEST(ExifBlock, AHeifItemIsFoundWhereItsBoxesPlaceIt) {
    const std::string block = testing::plain_exif_block();
    struct Case {
        const char* name;
        testing::HeifExif how;
        bool found;
    };
    const Case cases[] = {
        {"in the media data", {}, true},
        {"in the item data", {.in_item_data = true}, true},
        {"with 32-bit item ids", {.locations_version = 2}, true},
        {"in two pieces", {.two_pieces = true}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = testing::heif_with_exif(block, c.how);
        const auto* data = reinterpret_cast<const uint8_t*>(file.data());
        EXPECT_EQ(picture_container(PictureBytes::in_memory(data, file.size())), PictureContainer::Bmff);
        const ExifFacts f = read_exif_facts(data, file.size());
        EXPECT_EQ(f.orientation, c.found ? std::optional<uint32_t>(6) : std::nullopt);
        EXPECT_EQ(f.camera, c.found ? std::optional<std::string>("Canon EOS 5D") : std::nullopt);
    }
    for (const testing::HostileExif& h : testing::hostile_exif_blocks(1u << 20)) {
        SCOPED_TRACE(h.name);
        const std::string file = testing::heif_with_exif(h.block);
        const ExifFacts f = read_exif_facts(reinterpret_cast<const uint8_t*>(file.data()), file.size());
        EXPECT_EQ(f.orientation, h.fields.orientation);
        EXPECT_EQ(f.capture_time, h.fields.capture_time);
        EXPECT_EQ(f.camera, h.fields.camera);
    }
}

}  // namespace
}  // namespace tamsorel
