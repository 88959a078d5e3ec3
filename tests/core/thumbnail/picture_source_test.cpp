// The decoders read only the picture they are given, through PictureBytes: the same bytes in
// memory decode to the same pixels as the file, and a file cut short, or cut while its decode
// waits, ends as each decoder's own reading of it says.
#include "metadata/picture_stream.h"
#include "thumbnail/decoders.h"
#include "thumbnail/memory_budget.h"

#include "temp_dir.h"
#include "test_files.h"
#include "thumb_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace tamsorel {
namespace {

using testing::run_tool;
using testing::TempDir;

struct Made {
    const char* name;  // its extension chooses the decoder
    std::vector<std::string> options;
};

// A picture of each decoder and of the ways each reads its file: interlaced and plain PNG,
// baseline and progressive JPEG, GIF, BMP stored plain and as RLE, TIFF in strips and in tiles,
// lossy and lossless WebP.
const Made kMade[] = {
    {"plain.png", {}},
    {"interlaced.png", {"-interlace", "PNG"}},
    {"baseline.jpg", {"-quality", "98"}},
    {"progressive.jpg", {"-quality", "98", "-interlace", "JPEG"}},
    {"picture.gif", {}},
    {"plain.bmp", {"-type", "TrueColor"}},
    {"rle.bmp", {"-colors", "200", "-compress", "RLE", "BMP3:"}},
    {"strips.tif", {"-compress", "LZW"}},
    {"tiles.tif", {"-define", "tiff:tile-geometry=64x64"}},
    {"lossy.webp", {"-quality", "80"}},
    {"lossless.webp", {"-define", "webp:lossless=true"}},
};

std::filesystem::path make(const std::filesystem::path& dir, const Made& m) {
    std::vector<std::string> argv = {"convert", (dir / "base.png").string()};
    argv.insert(argv.end(), m.options.begin(), m.options.end());
    std::string out = (dir / m.name).string();
    // "BMP3:" names the writer, before the file's name.
    if (!argv.empty() && argv.back() == "BMP3:") {
        argv.pop_back();
        out = "BMP3:" + out;
    }
    argv.push_back(out);
    run_tool(argv);
    return dir / m.name;
}

void make_base(const std::filesystem::path& dir) {
    run_tool({"convert", "-seed", "11", "-size", "640x480", "plasma:", "-depth", "8", (dir / "base.png").string()});
}

TEST(PictureSource, TheSameBytesInMemoryDecodeAsTheFileDoes) {
    TempDir dir;
    make_base(dir.path());
    for (const Made& m : kMade) {
        SCOPED_TRACE(m.name);
        const auto file = make(dir.path(), m);
        auto from_file = decode_fitted(file);
        ASSERT_TRUE(from_file.ok()) << from_file.error().message();
        const std::string bytes = testing::read_file(file);
        const PictureBytes memory = PictureBytes::in_memory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        MemoryBudget budget(default_thumbnail_budget_bytes());
        auto format = image_format_of(file);
        ASSERT_TRUE(format.ok());
        auto from_memory = decode_fitted(memory, *format, budget);
        ASSERT_TRUE(from_memory.ok()) << from_memory.error().message();
        ASSERT_EQ(from_memory->width, from_file->width);
        ASSERT_EQ(from_memory->height, from_file->height);
        ASSERT_EQ(from_memory->data.size(), from_file->data.size());
        EXPECT_EQ(std::memcmp(from_memory->data.data(), from_file->data.data(), from_file->data.size()), 0);
    }
}

// Rows of a decoder whose file was cut to half its size after its header was read (another
// program rewriting it): how many it could hand out, or the text it failed with.
struct Ending {
    bool started = false;
    uint32_t rows = 0;
    std::string failure;
};

Ending read_after_cut(const std::filesystem::path& file) {
    Ending e;
    auto source = open_row_source(file);
    if (!source.ok()) {
        e.failure = source.error().message();
        return e;
    }
    const auto size = std::filesystem::file_size(file);
    EXPECT_EQ(::truncate(file.c_str(), off_t(size / 2)), 0);
    ByteAllowance all(UINT64_MAX);
    (*source)->hold_from(all);
    const Status started = (*source)->start();
    if (!started.ok()) {
        e.failure = started.error().message();
        return e;
    }
    e.started = true;
    std::vector<uint8_t> row((*source)->row_bytes());
    while (e.rows < (*source)->shape().height && (*source)->next_row(row.data())) ++e.rows;
    if (e.rows < (*source)->shape().height) e.failure = (*source)->failure().message();
    return e;
}

// A file cut while its decode waits (each file larger than what a decoder reads ahead before its
// rows): libjpeg is given an end marker where the file ends, as its own file reader does, and
// draws what the file holds; libpng stops with its read error; the others fail in their own
// words. None reads past what the file holds.
TEST(PictureSource, AFileCutShortEndsAsItsDecoderReadsIt) {
    TempDir dir;
    make_base(dir.path());
    struct Case {
        const char* name;
        bool streamed;         // read front to back through a buffer, not by offset
        bool all_rows;         // every row handed out all the same
        const char* starting;  // else the failure's text starts so
    };
    const Case cases[] = {
        {"plain.png", true, false, "サムネイル生成に失敗: PNG: Read Error"},
        {"interlaced.png", true, false, "サムネイル生成に失敗: PNG: Read Error"},
        {"baseline.jpg", true, true, ""},
        {"progressive.jpg", true, true, ""},
        {"picture.gif", true, false, "サムネイル生成に失敗: GIF"},
        {"plain.bmp", true, false, "サムネイル生成に失敗: BMP: 画素データが途中で終わっています"},
        {"strips.tif", false, false, "サムネイル生成に失敗: TIFF"},
        {"lossy.webp", false, false, "サムネイル生成に失敗: WebP"},
        {"lossless.webp", false, false, "サムネイル生成に失敗: WebP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Made* m = nullptr;
        for (const Made& made : kMade) {
            if (std::string(made.name) == c.name) m = &made;
        }
        ASSERT_NE(m, nullptr);
        const auto file = make(dir.path(), *m);
        if (c.streamed) {
            EXPECT_GT(std::filesystem::file_size(file) / 2, PictureStream::kBufferBytes);
        }
        const Ending e = read_after_cut(file);
        if (c.all_rows) {
            EXPECT_TRUE(e.started) << e.failure;
            EXPECT_EQ(e.failure, "");
        } else {
            EXPECT_EQ(e.failure.rfind(c.starting, 0), 0u) << e.failure;
        }
    }
    // A JPEG with nothing in it at all is refused by libjpeg's own words.
    const auto empty = dir / "empty.jpg";
    testing::write_file(empty, "");
    auto decoded = decode_fitted(empty);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().message(), "サムネイル生成に失敗: JPEG: Empty input file");
}

}  // namespace
}  // namespace tamsorel
