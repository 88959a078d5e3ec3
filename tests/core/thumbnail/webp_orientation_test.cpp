// A WebP's EXIF orientation read from its EXIF chunk, and applied to its thumbnail.

#include "thumb_fixtures.h"
#include "temp_dir.h"
#include "metadata/exif.h"

#include <gtest/gtest.h>

namespace tamsorel {
namespace {

using testing::run_tool;
using testing::TempDir;

TEST(WebpOrientation, ReadFromTheExifChunkAndApplied) {
    TempDir dir;
    run_tool({"convert", "-size", "8x4", "xc:red", "-define", "webp:lossless=true", (dir / "plain.webp").string()});
    EXPECT_EQ(read_exif_orientation(dir / "plain.webp"), std::nullopt);
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        const auto path = dir / ("o" + std::to_string(o) + ".webp");
        std::filesystem::copy_file(dir / "plain.webp", path);
        run_tool({"exiftool", "-q", "-Orientation#=" + std::to_string(o), "-overwrite_original", path.string()});
        EXPECT_EQ(read_exif_orientation(path), std::optional<uint32_t>(o));
    }
    // Turned a quarter, the thumbnail of a wide picture is tall.
    run_tool({"convert", "-size", "400x200", "xc:red", "-define", "webp:lossless=true", (dir / "wide.webp").string()});
    run_tool({"exiftool", "-q", "-Orientation#=6", "-overwrite_original", (dir / "wide.webp").string()});
    const Status made = testing::thumbnail_between(dir / "wide.webp", dir / "wide.thumb.webp");
    ASSERT_TRUE(made.ok()) << made.error().message();
    const testing::Picture thumb = testing::read_webp(dir / "wide.thumb.webp");
    EXPECT_EQ(thumb.width, 256);
    EXPECT_EQ(thumb.height, 512);
}

}  // namespace
}  // namespace tamsorel
