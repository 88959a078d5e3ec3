// EXIF blocks that declare far more than they hold (one tag named 16 000 times at one 64 KiB
// value, one value of 3.5 MB named by every entry of four directories, directories naming each
// other, counts of 65 535, values past the end), carried in a PNG's eXIf chunk, a WebP's EXIF
// chunk, a JPEG's APP1 segment, a HEIF's Exif item and a TIFF's own directory: each picture is
// imported (read as an import reads a source) with its camera read as the inspector asks for it,
// and thumbnailed, each in a fresh child process whose peak memory is the measure. The fields a
// reader uses still come out, and the thumbnail is turned by them.

#include "exif_fixtures.h"
#include "hostile_exif.h"
#include "shell_tools.h"
#include "temp_dir.h"
#include "test_files.h"
#include "thumb_fixtures.h"

#include "import/source_file.h"
#include "metadata/exif.h"

#include <gtest/gtest.h>
#include <webp/decode.h>

namespace tamsorel {
namespace {

namespace fs = std::filesystem;
using testing::ChildOutcome;
using testing::ExpectedExif;
using testing::in_child;

constexpr uint32_t kShared = 3'500'000;
constexpr long kBoundKib = 64 * 1024;

struct Picture {
    std::string name;
    std::string bytes;
    ExpectedExif fields;
    uint32_t width = 40, height = 30;
    bool drawn = true;  // whether its decoder draws it
};

// Whether the readers of `path` give the fields (a picture the import reads no size of).
bool read_as_expected(const fs::path& path, const Picture& p) {
    return read_exif_orientation(path) == p.fields.orientation && read_exif_capture_time(path) == p.fields.capture_time &&
           read_exif_camera(path) == p.fields.camera &&
           import::read_source(path, nullptr).image.capture_time == p.fields.capture_time;
}

// Whether the import of `path` saw the fields: its size turned by the orientation, its capture
// time, and the camera the inspector shows.
bool imported_as_expected(const fs::path& path, const Picture& p) {
    const import::SourceFile src = import::read_source(path, nullptr);
    if (src.read_error || src.status_error || !src.image.width || !src.image.height) return false;
    const bool turned = p.fields.orientation && *p.fields.orientation >= 5 && *p.fields.orientation <= 8;
    return *src.image.width == (turned ? p.height : p.width) && *src.image.height == (turned ? p.width : p.height) &&
           src.image.capture_time == p.fields.capture_time && read_exif_camera(path) == p.fields.camera;
}

// Whether the thumbnail of `path` was made and stands as the orientation turns it.
bool thumbnailed_as_expected(const fs::path& path, const fs::path& target, const Picture& p) {
    if (!testing::thumbnail_between(path, target).ok()) return false;
    const std::string webp = testing::read_file(target);
    int w = 0, h = 0;
    if (!WebPGetInfo(reinterpret_cast<const uint8_t*>(webp.data()), webp.size(), &w, &h)) return false;
    if (p.width == p.height) return true;
    const bool turned = p.fields.orientation && *p.fields.orientation >= 5 && *p.fields.orientation <= 8;
    const bool wide = p.width > p.height;
    return (w > h) == (wide != turned);
}

TEST(HostileExif, WhatABlockDeclaresCostsNothingInAnyContainer) {
    testing::TempDir dir;
    const std::string png = testing::make_png(dir.path(), 40, 30);
    ASSERT_TRUE(testing::sh("convert -size 40x30 xc:red " + testing::quoted(dir / "plain.webp") +
                            " && convert -size 40x30 xc:red " + testing::quoted(dir / "plain.jpg")));
    const std::string webp = testing::read_file(dir / "plain.webp");
    const std::string jpeg = testing::read_file(dir / "plain.jpg");
    std::vector<Picture> pictures;
    for (const testing::HostileExif& b : testing::hostile_exif_blocks(kShared)) {
        pictures.push_back({b.name + ".png", testing::png_with_chunks(png, testing::png_chunk("eXIf", b.block)), b.fields});
        pictures.push_back({b.name + ".webp", testing::webp_with_exif(webp, 40, 30, b.block), b.fields});
    }
    // A JPEG's segment holds at most 64 KiB: the shared value is smaller there, the rest as they are.
    for (const testing::HostileExif& b : testing::hostile_exif_blocks(48 * 1024)) {
        if (b.block.size() + 8 > 0xFFFF) continue;
        pictures.push_back({b.name + ".jpg", testing::jpeg_with_exif(jpeg, b.block), b.fields});
    }
    // A HEIF's item: no decoder draws it, and the import reads no size of it.
    for (const testing::HostileExif& b : testing::hostile_exif_blocks(kShared)) {
        pictures.push_back({b.name + ".heic", testing::heif_with_exif(b.block), b.fields, 0, 0, false});
    }
    pictures.push_back({"make 16 000 times.tiff", testing::tiff_naming_make(16000, 64 * 1024),
                        ExpectedExif{6u, std::nullopt, std::nullopt, "Canon"}, 1, 1,
                        // libtiff refuses a directory of more than 4 096 entries.
                        false});
    ASSERT_GT(pictures.size(), 25u);
    for (const Picture& p : pictures) {
        SCOPED_TRACE(p.name);
        const auto path = dir / p.name;
        testing::write_file(path, p.bytes);
        const ChildOutcome imported =
            in_child([&] { return p.width == 0 ? read_as_expected(path, p) : imported_as_expected(path, p); });
        const ChildOutcome thumbnailed =
            in_child([&] { return thumbnailed_as_expected(path, dir / (p.name + ".thumb.webp"), p); });
        std::printf("[hostile exif] %-48s %8zu bytes: import +%ld KiB, thumbnail +%ld KiB\n", p.name.c_str(),
                    p.bytes.size(), imported.rss_rise_kib, thumbnailed.rss_rise_kib);
        ASSERT_TRUE(imported.completed && thumbnailed.completed);
        EXPECT_TRUE(imported.made) << "the fields read, as a plain block gives them";
        EXPECT_EQ(thumbnailed.made, p.drawn) << "made, and turned by the orientation";
        if (testing::kSanitized) continue;
        EXPECT_LT(imported.rss_rise_kib, kBoundKib);
        EXPECT_LT(thumbnailed.rss_rise_kib, kBoundKib);
    }
}

}  // namespace
}  // namespace tamsorel
