// Pictures that carry one block of hundreds of MiB beside a small picture, in every container
// the program reads: each is imported (read as an import reads a source: hashed, its header and
// EXIF facts read) and thumbnailed in a fresh child process, whose peak memory is the measure.
// Only what the picture uses is read, once: a block it does not use costs nothing, and the one
// block that is used (a WebP's alpha plane) is held once, in the thumbnail's reservation. The
// files are sparse, so they cost the disk next to nothing.

#include "thumb_fixtures.h"
#include "temp_dir.h"
#include "import/source_file.h"
#include "thumbnail/memory_budget.h"

#include <gtest/gtest.h>
#include <webp/encode.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tamsorel {
namespace {

using testing::ChildOutcome;
using testing::in_child;
using testing::TempDir;

constexpr uint32_t kBlock = 300u << 20;

std::string le16(uint32_t v) { return {char(v), char(v >> 8)}; }
std::string le24(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16)}; }
std::string le32(uint32_t v) { return le24(v) + char(v >> 24); }
std::string be16(uint32_t v) { return {char(v >> 8), char(v)}; }
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v); }

// EXIF data of one field: the picture turned a quarter clockwise.
const std::string kTurnedTiff = "II*" + std::string(1, '\0') + le32(8) + le16(1) + le16(274) + le16(3) + le32(1) +
                                le32(6) + le32(0);

// A sparse file: its pieces, each at its offset, zero bytes (holes) between them.
struct Sparse {
    std::vector<std::pair<uint64_t, std::string>> pieces;
    uint64_t size = 0;
    void add(const std::string& bytes) {
        pieces.emplace_back(size, bytes);
        size += bytes.size();
    }
    void hole(uint64_t bytes) { size += bytes; }
    void write(const std::filesystem::path& path) const {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        for (const auto& [at, bytes] : pieces) {
            ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), off_t(at)), ssize_t(bytes.size()));
        }
        ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
        ::close(fd);
    }
};

// The chunks after the RIFF header of a 64 × 48 lossy WebP libwebp encoded: its "VP8 " chunk.
std::string vp8_chunk() {
    std::vector<uint8_t> px(64 * 48 * 4, 200);
    uint8_t* out = nullptr;
    const size_t size = WebPEncodeRGBA(px.data(), 64, 48, 64 * 4, 90, &out);
    std::string chunk(reinterpret_cast<const char*>(out) + 12, size - 12);
    WebPFree(out);
    return chunk;
}

std::string vp8x(uint8_t flags) {
    return "VP8X" + le32(10) + std::string(1, char(flags)) + std::string(3, '\0') + le24(63) + le24(47);
}

// A WebP of `before`, a chunk `tag` of kBlock bytes (a hole), then `after`.
Sparse webp_with(const std::string& before, const std::string& tag, const std::string& after) {
    Sparse s;
    s.add("RIFF" + le32(uint32_t(4 + before.size() + 8 + kBlock + after.size())) + "WEBP" + before + tag + le32(kBlock));
    s.hole(kBlock);
    s.add(after);
    return s;
}

// A WebP whose extended header declares kBlock bytes more than its own ten.
Sparse webp_big_vp8x() {
    Sparse s;
    const std::string head = vp8x(0).substr(8);  // the ten bytes
    const std::string picture = vp8_chunk();
    s.add("RIFF" + le32(uint32_t(4 + 8 + 10 + kBlock + picture.size())) + "WEBPVP8X" + le32(10 + kBlock) + head);
    s.hole(kBlock);
    s.add(picture);
    return s;
}

// A 64 × 48 JPEG whose first APP1 turns it a quarter, followed by APPn segments of `marker`
// (each of the largest size a segment has) adding up to kBlock bytes, then the picture.
Sparse jpeg_with(uint8_t marker, const std::string& signature, const std::filesystem::path& dir) {
    const auto small = dir / "small.jpg";
    testing::run_tool({"convert", "-size", "64x48", "xc:gray", small.string()});
    const std::string jpeg = testing::read_file(small);
    Sparse s;
    s.add(jpeg.substr(0, 2) + "\xff\xe1" + be16(uint32_t(2 + 6 + kTurnedTiff.size())) + std::string("Exif\0\0", 6) +
          kTurnedTiff);
    for (uint64_t done = 0; done < kBlock; done += 65535) {
        s.add(std::string("\xff", 1) + char(marker) + be16(65535) + signature);
        s.hole(65535 - 2 - signature.size());
    }
    s.add(jpeg.substr(2));
    return s;
}

// A 64 × 48 PNG with a chunk of `type` of kBlock bytes (its CRC wrong: nothing should read it)
// before the picture's data.
Sparse png_with(const std::string& type, const std::filesystem::path& dir) {
    const auto small = dir / "small.png";
    testing::run_tool({"convert", "-size", "64x48", "xc:gray", small.string()});
    const std::string png = testing::read_file(small);
    Sparse s;
    s.add(png.substr(0, 33) + be32(kBlock) + type);
    s.hole(kBlock + 4);
    s.add(png.substr(33));
    return s;
}

// A 16 × 16 TIFF carrying a private tag of kBlock bytes after its strip.
Sparse tiff_with_private_tag() {
    Sparse s;
    s.add(testing::tiny_tiff(256, {{65000, 7, kBlock, 4096}}));
    s.size = 4096;
    s.hole(kBlock);
    return s;
}

TEST(HostileBlocks, AHugeBlockIsNeverReadAndTheOneUsedIsHeldOnce) {
    TempDir dir;
    struct Case {
        std::string name;
        Sparse file;
        bool used = false;  // the picture is drawn from the block
    };
    const std::string picture = vp8_chunk();
    const std::string exif = "EXIF" + le32(uint32_t(kTurnedTiff.size())) + kTurnedTiff;
    std::vector<Case> cases = {
        {"big-vp8x.webp", webp_big_vp8x()},
        {"big-alph.webp", webp_with(vp8x(0x10), "ALPH", picture), true},
        {"big-iccp.webp", webp_with(vp8x(0x20), "ICCP", picture)},
        {"big-exif.webp", webp_with(vp8x(0x08) + picture, "EXIF", "")},
        {"big-xmp.webp", webp_with(vp8x(0x04) + picture, "XMP ", exif)},
        {"big-unknown.webp", webp_with(vp8x(0) + picture, "JUNK", "")},
        {"big-app1.jpg", jpeg_with(0xE1, std::string("Exif\0\0", 6), dir.path())},
        {"big-app2.jpg", jpeg_with(0xE2, std::string("ICC_PROFILE\0\x01\x01", 14), dir.path())},
        {"big-ztxt.png", png_with("zTXt", dir.path())},
        {"big-itxt.png", png_with("iTXt", dir.path())},
        {"big-exif.png", png_with("eXIf", dir.path())},
        {"big-private-tag.tiff", tiff_with_private_tag()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.name;
        c.file.write(path);
        ASSERT_GT(std::filesystem::file_size(path), uint64_t(kBlock));
        const ChildOutcome imported = in_child([&] {
            const import::SourceFile src = import::read_source(path, nullptr);
            return !src.read_error && !src.status_error && src.image.width.has_value();
        });
        const ChildOutcome thumbnailed = in_child([&] { return testing::thumbnail_between(path, dir / (c.name + ".thumb.webp")).ok(); });
        std::printf("[hostile blocks] %-20s import +%ld KiB, thumbnail %s +%ld KiB\n", c.name.c_str(), imported.rss_rise_kib,
                    thumbnailed.made ? "made" : "refused", thumbnailed.rss_rise_kib);
        ASSERT_TRUE(imported.completed && thumbnailed.completed);
        EXPECT_TRUE(imported.made) << "the header's size is read";
        if (testing::kSanitized) continue;
        EXPECT_LT(imported.rss_rise_kib, 64 * 1024);
        const long block_kib = c.used ? long(kBlock / 1024) : 0;
        EXPECT_LT(thumbnailed.rss_rise_kib, block_kib + 64 * 1024);
    }
    // The facts of the files: the EXIF of a JPEG's first segment is found past nothing, and the
    // one of the WebP after its huge XMP chunk is found by walking past it; the huge EXIF chunk
    // is passed over.
    struct Turned {
        const char* name;
        bool turned;
    };
    for (const Turned t : {Turned{"big-app1.jpg", true}, Turned{"big-app2.jpg", true}, Turned{"big-xmp.webp", true},
                           Turned{"big-exif.webp", false}, Turned{"big-unknown.webp", false}}) {
        SCOPED_TRACE(t.name);
        const import::SourceFile src = import::read_source(dir / t.name, nullptr);
        ASSERT_TRUE(src.image.width && src.image.height);
        EXPECT_EQ(*src.image.width, t.turned ? 48 : 64);
        EXPECT_EQ(*src.image.height, t.turned ? 64 : 48);
    }
}

// A one-page PDF carrying an unused stream larger than the whole budget: the renderer that
// holds the whole file is never handed it, and the thumbnail is refused in the budget's words.
TEST(HostileBlocks, APdfLargerThanTheBudgetIsRefusedUnread) {
    TempDir dir;
    const uint64_t stream = default_thumbnail_budget_bytes() + (64u << 20);
    Sparse pdf;
    std::vector<uint64_t> at;
    auto object = [&](const std::string& body) {
        at.push_back(pdf.size);
        pdf.add(std::to_string(at.size()) + " 0 obj\n" + body + "\nendobj\n");
    };
    pdf.add("%PDF-1.4\n");
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>");
    at.push_back(pdf.size);
    pdf.add("4 0 obj\n<< /Length " + std::to_string(stream) + " >>\nstream\n");
    pdf.hole(stream);
    pdf.add("\nendstream\nendobj\n");
    const uint64_t xref = pdf.size;
    std::string table = "xref\n0 5\n0000000000 65535 f \n";
    for (uint64_t a : at) {
        char line[32];
        std::snprintf(line, sizeof line, "%010llu 00000 n \n", static_cast<unsigned long long>(a));
        table += line;
    }
    pdf.add(table + "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
    const auto path = dir / "big-stream.pdf";
    pdf.write(path);
    ::setenv("TAMSOREL_PDFIUM", testing::standin_pdfium().c_str(), 1);
    std::string message;
    const ChildOutcome run = in_child([&] {
        const Status made = testing::thumbnail_between(path, dir / "big-stream.thumb.webp");
        return !made.ok() && made.error().message().find("ファイルが大きすぎます") != std::string::npos;
    });
    std::printf("[hostile blocks] big-stream.pdf (%llu MiB) thumbnail +%ld KiB\n",
                static_cast<unsigned long long>(stream >> 20), run.rss_rise_kib);
    ASSERT_TRUE(run.completed);
    EXPECT_TRUE(run.made) << "refused as too large";
    if (!testing::kSanitized) {
        EXPECT_LT(run.rss_rise_kib, 64 * 1024);
    }
    ::unsetenv("TAMSOREL_PDFIUM");
}

}  // namespace
}  // namespace tamsorel
