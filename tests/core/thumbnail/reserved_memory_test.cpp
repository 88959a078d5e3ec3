// Valid files that make a decoder's library hold far more than the picture's rows: a huge
// metadata tag, a strip read whole, a JPEG strip whose every coefficient libjpeg keeps. Each is
// drawn, and the memory its decode takes stays within what it reserved from the budget (or, for
// what the thumbnail never uses, costs nothing). Peak memory is measured in a fresh child, with
// zeroed memory committed as it is allocated so that the figure holds on any kernel.

#include "thumb_fixtures.h"
#include "temp_dir.h"
#include "thumbnail/decoders.h"
#include "thumbnail/fitted_resize.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <array>
#include <vector>

namespace tamsorel {
namespace {

using testing::TempDir;

// An 8 × 8 grey TIFF, classic or BigTIFF, carrying an XMP packet of `packet` bytes.
void write_tiff_with_packet(const std::filesystem::path& path, size_t packet, bool big) {
    TIFF* t = TIFFOpen(path.c_str(), big ? "w8" : "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 8);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    std::vector<uint8_t> xmp(packet, 'x');
    TIFFSetField(t, TIFFTAG_XMLPACKET, uint32_t(xmp.size()), xmp.data());
    std::vector<uint8_t> row(8);
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) row[x] = uint8_t(x * 30 + y);
        ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
    }
    TIFFClose(t);
}

// An uncompressed grey TIFF of `side` × `side` pixels in two strips (a single one libtiff
// would cut into small strips of its own).
void write_two_strip_tiff(const std::filesystem::path& path, uint32_t side) {
    TIFF* t = testing::start_tiff(path, side, side, 1, 8, PHOTOMETRIC_MINISBLACK);
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, side / 2);
    std::vector<uint8_t> row(side);
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) row[x] = uint8_t((x ^ y) * 7);
        ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
    }
    TIFFClose(t);
}

// A JPEG-compressed grey TIFF of one `side` × `side` strip holding that stream.
void write_jpeg_tiff(const std::filesystem::path& path, uint16_t side, bool progressive) {
    const std::string stream = testing::jpeg_declaring(side, false, progressive);
    ASSERT_FALSE(stream.empty());
    TIFF* t = testing::start_tiff(path, side, side, 1, 8, PHOTOMETRIC_MINISBLACK);
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(side));
    ASSERT_EQ(TIFFWriteRawStrip(t, 0, const_cast<char*>(stream.data()), tmsize_t(stream.size())), tmsize_t(stream.size()));
    TIFFClose(t);
}

// What the thumbnail of `file` reserves: the decoder's own memory and the resize's rows.
uint64_t reserved_for(const std::filesystem::path& file) {
    auto source = open_row_source(file);
    EXPECT_TRUE(source.ok()) << source.error().message();
    if (!source.ok()) return 0;
    const StreamedShape& s = (*source)->shape();
    const ThumbSize size = fit_thumbnail_size(s.width, s.height);
    return (*source)->working_bytes() + resize_box_streamed_bytes(s, size.width, size.height);
}

// What a decode may take beside its reservation: the stdio and zlib buffers, the allocator's
// rounding.
constexpr long kSlackKiB = 16 * 1024;

// Draws each file in a fresh child: its thumbnail is made, within its reservation and the slack.
void expect_within_reservation(const std::filesystem::path& file) {
    SCOPED_TRACE(file.filename().string());
    const uint64_t reserved = reserved_for(file);
    const testing::ChildOutcome run = testing::in_child([&] { return decode_fitted(file).ok(); });
    ASSERT_TRUE(run.completed);
    EXPECT_TRUE(run.made) << "no thumbnail";
    std::printf("[reserved memory] %-22s %6ju KiB reserved, peak memory +%ld KiB\n", file.filename().c_str(),
                uintmax_t(reserved / 1024), run.rss_rise_kib);
    if (!testing::kSanitized) {
        EXPECT_LT(run.rss_rise_kib, long(reserved / 1024) + kSlackKiB) << "more held than reserved";
    }
}

TEST(ReservedMemory, JpegDecodesHoldNoMoreThanTheyReserve) {
    TempDir dir;
    // Baseline: a few rows of blocks however wide; progressive: every coefficient.
    testing::write_file(dir / "baseline-colour.jpg", testing::jpeg_declaring(13000, true, false));
    testing::write_file(dir / "progressive-colour.jpg", testing::jpeg_declaring(6000, true, true));
    testing::write_file(dir / "progressive-grey.jpg", testing::jpeg_declaring(9000, false, true));
    for (const char* name : {"baseline-colour.jpg", "progressive-colour.jpg", "progressive-grey.jpg"}) {
        expect_within_reservation(dir / name);
    }
}

TEST(ReservedMemory, TiffDecodesHoldNoMoreThanTheyReserve) {
    TempDir dir;
    struct Case {
        std::string name;
        uint64_t most_reserved;  // 0: any
    };
    // A 160 MiB XMP packet on 64 pixels: libtiff would read it whole, twice over while it copies
    // it. The thumbnail never uses it, so it is neither read nor reserved.
    write_tiff_with_packet(dir / "packet.tif", 160u << 20, false);
    write_tiff_with_packet(dir / "packet-bigtiff.tif", 160u << 20, true);
    // 600 private tags of almost 1 MiB each, all naming the same megabyte of a 1 MiB file.
    {
        const uint32_t tags = 600, block = (1u << 20) - 16;
        const uint32_t block_at = 8 + 2 + 12 * (9 + tags) + 4 + 256;
        std::vector<std::array<uint32_t, 4>> entries;
        for (uint32_t i = 0; i < tags; ++i) entries.push_back({40000 + i, 7, block, block_at});
        testing::write_file(dir / "many-tags.tif", testing::tiny_tiff(256, entries) + std::string(block, 'y'));
    }
    // Two strips of 32 MiB, each read whole by libtiff.
    write_two_strip_tiff(dir / "two-strips.tif", 8192);
    // One JPEG strip of 8000 × 8000 in a file of a few hundred bytes: progressive, libjpeg keeps
    // 128 MB of coefficients; baseline, a few rows of blocks, and nothing more is reserved.
    write_jpeg_tiff(dir / "progressive-jpeg.tif", 8000, true);
    write_jpeg_tiff(dir / "baseline-jpeg.tif", 8000, false);
    // As libtiff codes JPEG itself (its tables apart, in the directory): one baseline strip.
    testing::run_tool({"convert", "-size", "3000x3000", "gradient:rgb(200,120,40)-rgb(20,160,220)", "-compress", "JPEG",
                       "-define", "tiff:rows-per-strip=3000", (dir / "libtiff-jpeg.tif").string()});
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<Case> cases = {
        {"packet.tif", 8u << 20},
        {"packet-bigtiff.tif", 8u << 20},
        {"many-tags.tif", 8u << 20},
        {"two-strips.tif", 0},
        {"progressive-jpeg.tif", 0},
        {"baseline-jpeg.tif", 24u << 20},
        {"libtiff-jpeg.tif", 24u << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.most_reserved) {
            EXPECT_LE(reserved_for(dir / c.name), c.most_reserved);
        }
        expect_within_reservation(dir / c.name);
    }
}

// A TIFF lets libtiff go while its decode waits for memory and opens it again to start: a file
// rewritten meanwhile with another layout is refused, never read into buffers of the old one.
TEST(ReservedMemory, ATiffRewrittenWhileItWaitsIsRefused) {
    TempDir dir;
    const auto file = dir / "rewritten.tif";
    testing::write_file(file, testing::tiny_tiff(256));
    auto source = open_row_source(file);
    ASSERT_TRUE(source.ok()) << source.error().message();
    // The same file, rewritten in place, now 32 × 32 pixels.
    TIFF* t = testing::start_tiff(file, 32, 32, 1, 8, PHOTOMETRIC_MINISBLACK);
    ASSERT_NE(t, nullptr);
    std::vector<uint8_t> row(32, 0x40);
    for (uint32_t y = 0; y < 32; ++y) ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
    TIFFClose(t);
    const Status started = (*source)->start();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().message(), "サムネイル生成に失敗: TIFF: 読み込み中にファイルが変わりました");
}

}  // namespace
}  // namespace tamsorel
