// A PNG's EXIF kept as the text "Raw profile type exif", in each of PNG's three text chunks:
// decoded within its bound, read as exiftool reads it, and passed over when it is anything but
// that text.
#include "metadata/exif.h"
#include "metadata/png_text_exif.h"

#include "exif_fixtures.h"
#include "hostile_exif.h"
#include "shell_tools.h"
#include "temp_dir.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace tamsorel {
namespace {

using testing::make_png;
using testing::plain_exif_block;
using testing::plain_exif_fields;
using testing::png_chunk;
using testing::png_with_chunks;
using testing::raw_profile_chunk;
using testing::raw_profile_text;
using testing::TempDir;
using testing::tiff_directory;
using testing::tiff_header;
using testing::zlib_compressed;

// read_exif_facts is given the whole PNG file here, so it has to find the EXIF inside the
// container on its own.
ExifFacts facts_of_bytes(const std::string& bytes) {
    return read_exif_facts(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// A text chunk of `type` with the keyword and text given as they are.
std::string text_chunk(const std::string& type, const std::string& keyword, const std::string& text) {
    // The text is stored as given, so malformed profiles can be built. For zTXt, a
    // compression-method byte of 0 follows the keyword's terminator, and the text is
    // zlib-compressed, as that chunk's layout requires.
    return png_chunk(type, keyword + std::string(1, '\0') + (type == "zTXt" ? std::string(1, '\0') + zlib_compressed(text) : text));
}

TEST(PngTextExif, TheRawProfileIsReadFromEveryTextChunk) {
    TempDir dir;
    const std::string png = make_png(dir.path(), 40, 30);
    const std::string block = plain_exif_block();
    // A one-entry directory for tag 274, Orientation, with the value 3, so that the orientation
    // shows which of the two EXIF sources was read.
    const std::string turned_upside_down = tiff_header() + tiff_directory({{274, 3, 1, 3}});
    // A PNG ends with its 12-byte IEND chunk (length, type, CRC), so cutting it off lets a chunk
    // be placed after the picture data.
    const std::string iend = png.substr(png.size() - 12);
    const std::string keyword = "Raw profile type exif";
    struct Case {
        const char* name;
        std::string file;
        std::optional<uint32_t> orientation;
    };
    // The uncompressed iTXt case has five zero bytes after the keyword: its terminator, the
    // compression flag, the method, and the empty language tag and translated keyword. The cases
    // passed over declare 600 bytes with only two hex digits behind them, declare one byte past
    // kMostRawProfileBytes, hold a non-hex letter, use the iptc keyword, or put bytes that are no
    // zlib stream after the method byte.
    const Case cases[] = {
        {"tEXt", png_with_chunks(png, raw_profile_chunk("tEXt", block)), 6u},
        {"zTXt", png_with_chunks(png, raw_profile_chunk("zTXt", block)), 6u},
        {"iTXt", png_with_chunks(png, raw_profile_chunk("iTXt", block)), 6u},
        {"iTXt uncompressed",
         png_with_chunks(png, png_chunk("iTXt", keyword + std::string(5, '\0') + raw_profile_text(block))), 6u},
        {"with the JPEG marker", png_with_chunks(png, raw_profile_chunk("zTXt", std::string("Exif\0\0", 6) + block)), 6u},
        {"after the picture", png.substr(0, png.size() - 12) + raw_profile_chunk("zTXt", block) + iend, 6u},
        {"beside an eXIf, which wins",
         png_with_chunks(png, raw_profile_chunk("zTXt", block) + png_chunk("eXIf", turned_upside_down)), 3u},
        {"a length beyond its digits", png_with_chunks(png, text_chunk("zTXt", keyword, "\nexif\n     600\n4949")), {}},
        {"a length beyond the bound",
         png_with_chunks(png, text_chunk("zTXt", keyword, "\nexif\n " + std::to_string(kMostRawProfileBytes + 1) + "\n49")), {}},
        {"a letter that is no digit", png_with_chunks(png, text_chunk("tEXt", keyword, "\nexif\n      8\n4949zz00")), {}},
        {"another profile", png_with_chunks(png, text_chunk("zTXt", "Raw profile type iptc", raw_profile_text(block))), {}},
        // Blanks without end after the length: passed over once they pass what a block could need.
        {"blanks without end",
         png_with_chunks(png, text_chunk("zTXt", keyword, "\nexif\n      8\n" + std::string(64u << 20, ' '))), {}},
        {"garbage instead of the stream", png_with_chunks(png, png_chunk("zTXt", keyword + std::string(2, '\0') + "nonsense")), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExifFacts facts = facts_of_bytes(c.file);
        EXPECT_EQ(facts.orientation, c.orientation);
        // Only the cases that read the plain block are checked for camera and time; the eXIf block
        // used in the winning case holds neither.
        if (c.orientation == 6u) {
            EXPECT_EQ(facts.camera, "Canon EOS 5D");
            EXPECT_EQ(facts.capture_time, plain_exif_fields().capture_time);
        }
    }
}

// What exiftool reads from the text is what the readers read.
TEST(PngTextExif, TheFieldsAreThoseExiftoolReads) {
    TempDir dir;
    const auto path = dir / "profile.png";
    testing::write_file(path, png_with_chunks(make_png(dir.path(), 40, 30), raw_profile_chunk("zTXt", plain_exif_block())));
    const auto listed = dir / "exiftool.txt";
    // -n prints numbers instead of names (6 for the orientation), and -s3 prints bare values one
    // per line in the order asked, which the getline sequence below relies on.
    const std::string list = "exiftool -n -s3 -Orientation -Make -Model -DateTimeOriginal -OffsetTimeOriginal " +
                             testing::quoted(path) + " > " + testing::quoted(listed);
    ASSERT_EQ(std::system(list.c_str()), 0) << list;
    std::istringstream lines(testing::read_file(listed));
    std::string orientation, make, model, when, offset;
    std::getline(lines, orientation), std::getline(lines, make), std::getline(lines, model), std::getline(lines, when);
    std::getline(lines, offset);
    EXPECT_EQ(when, "2019:04:05 10:11:12");
    EXPECT_EQ(offset, "+09:00");
    EXPECT_EQ(read_exif_orientation(path), uint32_t(std::stoul(orientation)));
    EXPECT_EQ(read_exif_camera(path), camera_name(make, model));
    EXPECT_EQ(read_exif_capture_time(path), plain_exif_fields().capture_time);
    // exiftool is not asked for the position, so it is checked against the fixture's fixed
    // coordinates instead.
    EXPECT_EQ(read_exif_gps(path), (GpsPosition{-35.5, 139.25}));
}

}  // namespace
}  // namespace tamsorel
