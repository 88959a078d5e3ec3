// make_thumbnail on the image road: sizes, EXIF orientation, alpha, refusals and the file
// it writes, checked by decoding the WebP it produced.

#include "thumb_fixtures.h"
#include "temp_dir.h"
#include "thumbnail/thumbnail.h"
#include "util/concat.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tamsorel {
namespace {

using testing::Picture;
using testing::read_file;
using testing::read_webp;
using testing::Rgb;
using testing::run_tool;
using testing::TempDir;

// Draws a thumbnail from source to target through the test helper and returns the written WebP,
// decoded. A failure is recorded with its message, but read_webp is still called.
Picture thumbnail_of(const std::filesystem::path& source, const std::filesystem::path& target) {
    Status made = testing::thumbnail_between(source, target);
    EXPECT_TRUE(made.ok()) << source << ": " << (made.ok() ? "" : made.error().message());
    return read_webp(target);
}

TEST(GenerateThumbnail, FitsPicturesIntoTheBox) {
    TempDir dir;
    // Scaling 4000 × 3000 by 512 / 4000 = 0.128 gives 512 × 384.
    run_tool({"convert", "-size", "4000x3000", "gradient:red-blue", "-quality", "85", (dir / "big.jpg").string()});
    std::filesystem::copy_file(dir / "big.jpg", dir / "turned.JPG");
    // Orientation 6 is a quarter turn, so the same picture under an upper-case .JPG comes out 384
    // × 512.
    run_tool({"exiftool", "-q", "-Orientation#=6", "-overwrite_original", (dir / "turned.JPG").string()});
    run_tool({"convert", "-size", "100x50", "xc:orange", (dir / "small.png").string()});
    run_tool({"convert", "-size", "1x1000", "xc:gray", (dir / "thin.png").string()});

    struct Case {
        const char* name;
        int w, h;
    };
    // In each case the longer side ends at 512. So 100 × 50 is enlarged to 512 × 256, and 1 × 1000
    // becomes 1 × 512 with its thin side kept at one pixel.
    const Case cases[] = {{"big.jpg", 512, 384}, {"turned.JPG", 384, 512}, {"small.png", 512, 256}, {"thin.png", 1, 512}};
    for (const Case& c : cases) {
        Picture p = thumbnail_of(dir / c.name, dir / (std::string(c.name) + ".webp"));
        EXPECT_EQ(p.width, c.w) << c.name;
        EXPECT_EQ(p.height, c.h) << c.name;
    }
}

TEST(GenerateThumbnail, TurnsByEveryExifOrientation) {
    TempDir dir;
    // Quadrants: red | lime over blue | white, twice as wide as tall.
    run_tool({"convert", "(", "-size", "4x2", "xc:red", "xc:lime", "+append", ")", "(", "-size", "4x2", "xc:blue",
              "xc:white", "+append", ")", "-append", "+repage", "PNG24:" + (dir / "q.png").string()});
    const Rgb R{255, 0, 0}, G{0, 255, 0}, B{0, 0, 255}, W{255, 255, 255};
    struct Case {
        int orientation;
        Rgb tl, tr, bl, br;
    };
    // Expected corners after each EXIF turn. Orientation 6, for example, is a quarter turn
    // clockwise, so the bottom-left blue moves to the top left and the top-left red moves to the
    // top right.
    const Case cases[] = {
        {1, R, G, B, W}, {2, G, R, W, B}, {3, W, B, G, R}, {4, B, W, R, G},
        {5, R, B, G, W}, {6, B, R, W, G}, {7, W, G, B, R}, {8, G, W, R, B},
    };
    for (const Case& c : cases) {
        const auto src = dir / concat("o", std::to_string(c.orientation), ".png");
        std::filesystem::copy_file(dir / "q.png", src);
        run_tool({"exiftool", "-q", "-Orientation#=" + std::to_string(c.orientation), "-overwrite_original",
                  src.string()});
        Picture p = thumbnail_of(src, dir / "out.webp");
        // Orientations 5 to 8 swap the sides, so the 8 × 4 picture scaled by 64 becomes 256 × 512
        // instead of 512 × 256.
        const bool swapped = c.orientation >= 5;
        ASSERT_EQ(p.width, swapped ? 256 : 512) << c.orientation;
        ASSERT_EQ(p.height, swapped ? 512 : 256) << c.orientation;
        // The quarter points are the centres of the four quadrants, away from the blended borders
        // between them.
        const int x0 = p.width / 4, x1 = 3 * p.width / 4, y0 = p.height / 4, y1 = 3 * p.height / 4;
        EXPECT_TRUE(testing::near(p.at(x0, y0), c.tl)) << "orientation " << c.orientation << " top left";
        EXPECT_TRUE(testing::near(p.at(x1, y0), c.tr)) << "orientation " << c.orientation << " top right";
        EXPECT_TRUE(testing::near(p.at(x0, y1), c.bl)) << "orientation " << c.orientation << " bottom left";
        EXPECT_TRUE(testing::near(p.at(x1, y1), c.br)) << "orientation " << c.orientation << " bottom right";
    }
}

TEST(GenerateThumbnail, KeepsTransparencyAndWritesOpaquePicturesWithoutAlpha) {
    TempDir dir;
    // 20 × 10 pixels, transparent on the left half and red on the right, becomes 512 × 256. x = 64
    // falls in the left half and x = 448 in the right.
    run_tool({"convert", "-size", "10x10", "xc:none", "xc:red", "+append", "PNG32:" + (dir / "half.png").string()});
    Picture half = thumbnail_of(dir / "half.png", dir / "half.webp");
    ASSERT_EQ(half.width, 512);
    EXPECT_TRUE(half.has_alpha_chunk);
    EXPECT_LT(half.at(64, 128)[3], 10);
    EXPECT_EQ(half.at(448, 128)[3], 255);
    EXPECT_TRUE(testing::near(half.at(448, 128), Rgb{255, 0, 0}));

    // 16-bit grey goes through the same road.
    testing::write_png(dir / "deep.png", 2, 2, 1, 16, {32896, 32896, 32896, 32896});
    Picture deep = thumbnail_of(dir / "deep.png", dir / "deep.webp");
    EXPECT_FALSE(deep.has_alpha_chunk);
    EXPECT_TRUE(testing::near(deep.at(100, 100), Rgb{128, 128, 128}, 4));
}

TEST(GenerateThumbnail, FormatsWithoutDecoderFailAndKeepTheOldThumbnail) {
    TempDir dir;
    std::ofstream(dir / "v.svg") << "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>";
    run_tool({"convert", "-size", "16x16", "xc:red", (dir / "a.avif").string()});
    run_tool({"convert", "-size", "16x16", "xc:red", (dir / "h.heic").string()});
    testing::write_png(dir / "png-inside.jpg", 1, 1, 1, 8, {0});
    std::ofstream(dir / "old.webp") << "previous thumbnail";

    // SVG, AVIF and HEIC have no decoder, and a PNG named .jpg is not recognised from its bytes.
    // Each must fail with the Library kind and the fixed prefix, leaving an existing target
    // untouched and never creating a new one.
    for (const char* name : {"v.svg", "a.avif", "h.heic", "png-inside.jpg"}) {
        Status made = testing::thumbnail_between(dir / name, dir / "old.webp");
        ASSERT_FALSE(made.ok()) << name;
        EXPECT_EQ(made.error().kind(), ErrorKind::Library);
        EXPECT_EQ(made.error().message().rfind("サムネイル生成に失敗: ", 0), 0u) << made.error().message();
        EXPECT_FALSE(testing::thumbnail_between(dir / name, dir / "none.webp").ok());
    }
    EXPECT_EQ(read_file(dir / "old.webp"), "previous thumbnail");
    EXPECT_FALSE(std::filesystem::exists(dir / "none.webp"));
}

TEST(GenerateThumbnail, CreatesTheFolderReplacesTheFileAndLeavesNoTemporaries) {
    TempDir dir;
    run_tool({"convert", "-size", "8x8", "xc:red", (dir / "red.png").string()});
    run_tool({"convert", "-size", "8x8", "xc:blue", (dir / "blue.png").string()});
    // StoredPath pairs a root with a relative path. lib/thumbs does not exist yet, so
    // make_thumbnail must create it.
    const StoredPath stored{dir.path(), "lib/thumbs/01hzzzzzzzzzzzzzzzzzzzzzzz.webp"};
    const auto target = stored.full();

    const std::pair<const char*, Rgb> made_from[] = {{"red.png", Rgb{255, 0, 0}}, {"blue.png", Rgb{0, 0, 255}}};
    for (const auto& [source, colour] : made_from) {
        Status made = make_thumbnail({dir.path(), source}, stored);
        ASSERT_TRUE(made.ok()) << source << ": " << made.error().message();
        // The blue thumbnail, drawn second, must replace the red one at the same path.
        EXPECT_TRUE(testing::near(read_webp(target).at(10, 10), colour)) << source;
    }

    // The folder may hold only the target, so neither write may leave a temporary file behind.
    size_t entries = 0;
    for (auto& e : std::filesystem::directory_iterator(target.parent_path())) {
        ++entries;
        EXPECT_EQ(e.path().filename(), target.filename());
    }
    EXPECT_EQ(entries, 1u);
}

TEST(GenerateThumbnail, FolderThatCannotBeCreatedIsAnIoError) {
    TempDir dir;
    run_tool({"convert", "-size", "8x8", "xc:red", (dir / "red.png").string()});
    // "file" is a regular file, so the folder file/thumbs cannot be made. That must surface as an
    // Io error, not a Library one.
    std::ofstream(dir / "file") << "x";
    Status made = make_thumbnail({dir.path(), "red.png"}, {dir.path(), "file/thumbs/a.webp"});
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().kind(), ErrorKind::Io);
}

}  // namespace
}  // namespace tamsorel

namespace tamsorel {
namespace {

// A stored file replaced by a link is not drawn: the thumbnail would show the other file.
TEST(GenerateThumbnail, ASourceThatIsALinkIsNotDrawn) {
    TempDir dir;
    testing::write_png(dir / "elsewhere.png", 4, 4, 3, 8, std::vector<uint16_t>(4 * 4 * 3, 200));
    // The linked-to PNG draws fine on its own, so a failure below comes from the link, not from
    // the picture.
    ASSERT_TRUE(testing::thumbnail_between(dir / "elsewhere.png", dir / "direct.webp").ok());
    std::filesystem::create_symlink(dir / "elsewhere.png", dir / "stored.png");
    std::ofstream(dir / "tiny.pdf") << "%PDF-1.4";
    std::filesystem::create_symlink(dir / "tiny.pdf", dir / "stored.pdf");
    // A PNG and a PDF behind links are both refused with the not-a-regular-file message, and no
    // thumbnail is written.
    for (const char* name : {"stored.png", "stored.pdf"}) {
        Status made = testing::thumbnail_between(dir / name, dir / "linked.webp");
        ASSERT_FALSE(made.ok()) << name;
        EXPECT_NE(made.error().message().find("通常のファイルではありません"), std::string::npos) << made.error().message();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "linked.webp"));
}

}  // namespace
}  // namespace tamsorel
