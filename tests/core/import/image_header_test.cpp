// Image sizes from headers: each format made by ImageMagick, plus files that lie about their type.
#include "import/image_header.h"
#include "metadata/picture_bytes.h"
#include "util/unique_fd.h"
#include "shell_tools.h"
#include "temp_dir.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace tamsorel::testing {
namespace {

// The size read from the open file by offset (as the import reads a file it streams), checked
// against the one read from its bytes in memory (as it reads a file it holds whole): the two must
// agree on every file.
std::optional<import::ImageSize> from_open_file(const std::filesystem::path& path, std::string_view ext) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return import::read_image_dimensions(PictureBytes::in_file(fd.get(), uint64_t(st.st_size)), ext);
}

std::optional<import::ImageSize> dimensions(const std::filesystem::path& path, std::string_view ext) {
    const auto from_file = from_open_file(path, ext);
    const std::string bytes = std::filesystem::exists(path) ? read_file(path) : std::string();
    const auto from_bytes =
        import::read_image_dimensions(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), ext);
    EXPECT_EQ(from_file.has_value(), from_bytes.has_value());
    if (from_file && from_bytes) {
        EXPECT_EQ(from_file->width, from_bytes->width);
        EXPECT_EQ(from_file->height, from_bytes->height);
    }
    return from_file;
}

TEST(ImageHeader, ReadsEachFormatsHeader) {
    TempDir dir;
    struct Case {
        const char* file;
        const char* ext;
        const char* convert_args;
    };
    const Case cases[] = {
        {"a.png", "png", "-size 37x21 xc:blue"},
        {"a16.png", "png", "-size 37x21 xc:blue -depth 16"},
        {"a.jpg", "jpg", "-size 37x21 xc:blue"},
        {"p.jpg", "jpg", "-size 37x21 xc:blue -interlace JPEG"},
        {"a.gif", "gif", "-size 37x21 xc:blue"},
        {"lossy.webp", "webp", "-size 37x21 xc:blue -quality 80"},
        {"lossless.webp", "webp", "-size 37x21 xc:blue -define webp:lossless=true"},
        {"alpha.webp", "webp", "-size 37x21 xc:none -fill red -draw 'point 1,1' -quality 80"},
        {"a.tiff", "tiff", "-size 37x21 xc:blue"},
        {"be.tiff", "tiff", "-size 37x21 xc:blue -endian MSB"},
        {"a.bmp", "bmp", "-size 37x21 xc:blue"},
        {"v3.bmp", "bmp", "-size 37x21 xc:blue -define bmp:format=bmp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto path = dir / c.file;
        ASSERT_TRUE(sh(std::string("convert ") + c.convert_args + " " + quoted(path)));
        auto size = dimensions(path, c.ext);
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(size->width, 37u);
        EXPECT_EQ(size->height, 21u);
    }
}

TEST(ImageHeader, ChosenByExtensionNotContent) {
    TempDir dir;
    ASSERT_TRUE(sh("convert -size 8x9 xc:blue " + quoted(dir / "real.png")));
    std::filesystem::copy_file(dir / "real.png", dir / "fake.jpg");
    EXPECT_FALSE(dimensions(dir / "fake.jpg", "jpg").has_value());
    EXPECT_FALSE(dimensions(dir / "real.png", "svg").has_value());
    EXPECT_FALSE(dimensions(dir / "real.png", "heic").has_value());

    // A header cut short, and a file that is not there.
    std::string png = read_file(dir / "real.png");
    write_file(dir / "cut.png", png.substr(0, 20));
    EXPECT_FALSE(dimensions(dir / "cut.png", "png").has_value());
    EXPECT_FALSE(dimensions(dir / "missing.png", "png").has_value());
}

// Where libjpeg reads a frame header past fill bytes, stray bytes or stuffed zeros between
// segments, so does the header reader.
TEST(ImageHeader, JpegWithFillAndStrayBytesBetweenSegments) {
    TempDir dir;
    ASSERT_TRUE(sh("convert -size 37x21 xc:blue " + quoted(dir / "plain.jpg")));
    const std::string jpeg = read_file(dir / "plain.jpg");
    ASSERT_EQ(jpeg.substr(0, 4), std::string("\xFF\xD8\xFF\xE0", 4));
    const size_t app0_end = 4 + (size_t(uint8_t(jpeg[4])) << 8 | uint8_t(jpeg[5]));
    struct Case {
        const char* name;
        std::string inserted;  // between APP0 and the next segment
    };
    const Case cases[] = {
        {"fill.jpg", std::string(5, '\xFF')},
        {"stray.jpg", std::string("\x00\x13\x37", 3)},
        {"stuffed.jpg", std::string("\xFF\x00\xFF\xFF\x00", 5)},
        {"both.jpg", std::string("\x42\xFF\xFF\xFF", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / c.name, jpeg.substr(0, app0_end) + c.inserted + jpeg.substr(app0_end));
        // libjpeg decodes it (djpeg exits with 2 after a warning, with 1 after an error)...
        ASSERT_TRUE(sh("djpeg -outfile /dev/null " + quoted(dir / c.name) + " 2>/dev/null; [ $? -ne 1 ]"));
        // ...and its size is read from the header.
        auto size = dimensions(dir / c.name, "jpg");
        ASSERT_TRUE(size.has_value());
        EXPECT_EQ(size->width, 37u);
        EXPECT_EQ(size->height, 21u);
    }
}

TEST(ImageHeader, BmpTopDownAndOs2Headers) {
    TempDir dir;
    // 14-byte file header, then a DIB header of `dib` bytes whose first fields are given.
    auto bmp = [](uint32_t dib, int32_t w, int32_t h) {
        std::string b(14 + dib + 16, '\0');
        auto le32 = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (8 * i));
        };
        b[0] = 'B', b[1] = 'M';
        le32(2, uint32_t(b.size()));
        le32(10, 14 + dib);
        le32(14, dib);
        le32(18, uint32_t(w));
        le32(22, uint32_t(h));
        b[26] = 1, b[28] = 24;
        return b;
    };
    write_file(dir / "topdown.bmp", bmp(40, 37, -21));
    write_file(dir / "os2v2.bmp", bmp(64, 37, 21));
    write_file(dir / "os2v2short.bmp", bmp(16, 37, 21));
    for (const char* name : {"topdown.bmp", "os2v2.bmp", "os2v2short.bmp"}) {
        auto size = dimensions(dir / name, "bmp");
        ASSERT_TRUE(size.has_value()) << name;
        EXPECT_EQ(size->width, 37u) << name;
        EXPECT_EQ(size->height, 21u) << name;
    }
}

}  // namespace
}  // namespace tamsorel::testing
