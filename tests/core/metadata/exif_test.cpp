/*
 * Tests the EXIF readers on small JPEGs whose tags are set with the exiv2 command-line tool, and
 * tests the pure helpers (capture_time_from_fields, days_from_civil, camera_name) directly.
 * ExifFixture makes each picture in its own temporary folder, first with ImageMagick's convert and
 * then with exiv2 "-M" commands, so every picture case needs both tools on the PATH. LocalTime
 * replaces the process time zone with a POSIX TZ rule around each test and puts the old one back
 * after it, so the local-time cases do not depend on the machine's zone. The last test checks the
 * text-extension table and the guarded reads of stored text bodies.
 */
#include "metadata/exif.h"
#include "metadata/exif_time.h"
#include "metadata/text_files.h"
#include "util/concat.h"

#include "store_fixture.h"

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

namespace tamsorel::store_test {
namespace {

// A small JPEG with the given exiv2 "-M" commands applied (none: no EXIF at all).
class ExifFixture : public ::testing::Test {
protected:
    // Makes name.jpg under dir: convert draws an 8x8 red picture, then one exiv2 call applies
    // every command in the order given. A failure of either tool is reported through EXPECT_EQ,
    // but the path is still returned, so a tag that failed to be set shows up later as a wrong
    // read. Paths and commands are wrapped in single quotes, so neither may contain one. exiv2's
    // standard error is discarded.
    std::filesystem::path jpeg(const std::string& name, const std::vector<std::string>& sets) {
        const auto p = dir / (name + ".jpg");
        const std::string make = "convert -size 8x8 xc:red '" + p.string() + "'";
        EXPECT_EQ(std::system(make.c_str()), 0);
        if (sets.empty()) return p;
        std::string cmd = "exiv2";
        for (const auto& s : sets) cmd += " -M'" + s + "'";
        cmd += " '" + p.string() + "' 2>/dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return p;
    }
    testing::TempDir dir;
};

TEST_F(ExifFixture, Orientation) {
    // value is what read_exif_orientation must give, and nullopt means the tag must be refused.
    // The cases show that all three unsigned integer types (Byte, Short, Long) are accepted, that
    // 0 and 9 come back as they are with no range check, and that Rational and Ascii tags give
    // nothing.
    struct Case { const char* set; std::optional<uint32_t> value; };
    const Case cases[] = {
        {"set Exif.Image.Orientation Short 6", 6u},  {"set Exif.Image.Orientation Long 6", 6u},
        {"set Exif.Image.Orientation Byte 3", 3u},   {"set Exif.Image.Orientation Short 0", 0u},
        {"set Exif.Image.Orientation Short 9", 9u},  {"set Exif.Image.Orientation Rational 6/1", std::nullopt},
        {"set Exif.Image.Orientation Ascii 6", std::nullopt},
    };
    // n numbers the files o0, o1, … so that no case overwrites another case's picture.
    int n = 0;
    for (const auto& c : cases) {
        const auto p = jpeg(concat("o", std::to_string(n++)), {c.set});
        EXPECT_EQ(read_exif_orientation(p), c.value) << c.set;
    }
    // Only the primary image counts, never the thumbnail's directory.
    const auto thumb = jpeg("thumb", {"set Exif.Thumbnail.Orientation Short 8", "set Exif.Photo.UserComment x"});
    EXPECT_FALSE(read_exif_orientation(thumb));
}

TEST_F(ExifFixture, NoExifOrNoFileGivesNothing) {
    const auto plain = jpeg("plain", {});
    EXPECT_FALSE(read_exif_orientation(plain));
    EXPECT_FALSE(read_exif_gps(plain));
    EXPECT_FALSE(read_exif_capture_time(plain));
    EXPECT_FALSE(read_exif_camera(plain));
    // A missing file, a directory and a character device are not readable pictures, and each
    // reader must give nothing for them rather than fail.
    for (const auto& p : {dir / "missing.jpg", dir.path(), std::filesystem::path("/dev/null")}) {
        EXPECT_FALSE(read_exif_orientation(p)) << p;
        EXPECT_FALSE(read_exif_gps(p)) << p;
    }
    write_file(dir / "text.txt", "not an image at all");
    EXPECT_FALSE(read_exif_capture_time(dir / "text.txt"));
    // A FIFO with no writer would make a plain blocking open wait forever, so this test only
    // finishes if the reader never waits on it.
    ASSERT_EQ(mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
    EXPECT_FALSE(read_exif_orientation(dir / "fifo.jpg"));  // returns without blocking
}

TEST_F(ExifFixture, GpsPosition) {
    // Each coordinate is a degrees, minutes, seconds triple of rationals: 2940/100 is 29.4 seconds
    // and 2880/100 is 28.8 seconds.
    const std::string lat = "set Exif.GPSInfo.GPSLatitude Rational 35/1 39/1 2940/100";
    const std::string lon = "set Exif.GPSInfo.GPSLongitude Rational 139/1 44/1 2880/100";
    auto ref = [](const char* tag, const char* v) { return std::string("set Exif.GPSInfo.") + tag + " Ascii " + v; };
    struct Case {
        const char* name;
        std::vector<std::string> sets;
        std::optional<GpsPosition> pos;
    };
    // Worked: la = 35 + 0.65 + 0.0081667 = 35.6581667, and lo = 139 + 0.7333333 + 0.008 =
    // 139.7413333.
    const double la = (35.0 + 39.0 / 60.0) + 29.4 / 3600.0, lo = (139.0 + 44.0 / 60.0) + 28.8 / 3600.0;
    // The rules these cases pin down: only the uppercase references S and W negate a coordinate,
    // while lowercase letters, "South" and a missing reference all leave it positive. A
    // degrees-only rational is enough. A missing longitude, a latitude over 90 or a longitude over
    // 180 gives nothing. A zero denominator in a component that is read fails, and an SRational is
    // refused.
    const Case cases[] = {
        {"N E", {lat, ref("GPSLatitudeRef", "N"), lon, ref("GPSLongitudeRef", "E")}, GpsPosition{la, lo}},
        {"S W", {lat, ref("GPSLatitudeRef", "S"), lon, ref("GPSLongitudeRef", "W")}, GpsPosition{-la, -lo}},
        {"s w", {lat, ref("GPSLatitudeRef", "s"), lon, ref("GPSLongitudeRef", "w")}, GpsPosition{la, lo}},
        {"South", {lat, ref("GPSLatitudeRef", "South"), lon}, GpsPosition{la, lo}},
        {"no refs", {lat, lon}, GpsPosition{la, lo}},
        {"degrees only", {"set Exif.GPSInfo.GPSLatitude Rational 35/1", lon}, GpsPosition{35.0, lo}},
        {"no longitude", {lat, ref("GPSLatitudeRef", "N")}, std::nullopt},
        {"91 degrees", {"set Exif.GPSInfo.GPSLatitude Rational 91/1", lon}, std::nullopt},
        {"longitude 181", {lat, "set Exif.GPSInfo.GPSLongitude Rational 181/1"}, std::nullopt},
        {"zero denominator", {"set Exif.GPSInfo.GPSLatitude Rational 35/0 39/1", lon}, std::nullopt},
        {"unused zero denominator", {"set Exif.GPSInfo.GPSLatitude Rational 35/1", lon}, GpsPosition{35.0, lo}},
        {"signed rational", {"set Exif.GPSInfo.GPSLatitude SRational 35/1", lon}, std::nullopt},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto p = jpeg(concat("g", std::to_string(n++)), c.sets);
        const auto got = read_exif_gps(p);
        // Presence is asserted before the numbers are compared, so neither c.pos nor got is
        // dereferenced when it is empty.
        ASSERT_EQ(got.has_value(), c.pos.has_value()) << c.name;
        if (got) {
            EXPECT_DOUBLE_EQ(got->latitude, c.pos->latitude) << c.name;
            EXPECT_DOUBLE_EQ(got->longitude, c.pos->longitude) << c.name;
        }
    }
    // These pin the derived constants to fixed decimals, so a slip in la or lo cannot pass
    // unnoticed by being wrong on both sides of the comparisons above.
    EXPECT_NEAR(la, 35.65817, 1e-5);
    EXPECT_NEAR(lo, 139.74133, 1e-5);
}

TEST_F(ExifFixture, CaptureTimeWithOffset) {
    const auto with_offset = jpeg("t1", {"set Exif.Photo.DateTimeOriginal Ascii 2023:01:02 03:04:05",
                                         "set Exif.Photo.OffsetTimeOriginal Ascii +09:00"});
    // Because the offset is given, the result does not depend on TZ. An offset of +24:00 is
    // outside the accepted range, and the all-zero date is not a real date, so both give nothing.
    EXPECT_EQ(read_exif_capture_time(with_offset), 1672596245);  // 2023-01-01 18:04:05 UTC
    const auto too_far = jpeg("t2", {"set Exif.Photo.DateTimeOriginal Ascii 2023:01:02 03:04:05",
                                     "set Exif.Photo.OffsetTimeOriginal Ascii +24:00"});
    EXPECT_FALSE(read_exif_capture_time(too_far));
    const auto zeros = jpeg("t3", {"set Exif.Photo.DateTimeOriginal Ascii 0000:00:00 00:00:00"});
    EXPECT_FALSE(read_exif_capture_time(zeros));
}

class LocalTime : public ::testing::Test {
protected:
    // saved_ holds TZ, or nullopt when it was unset, so that TearDown can restore the environment
    // exactly.
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        // Central European rules without relying on tzdata being installed.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        // The C library rereads TZ only when tzset is called; without it, the time conversions
        // under test could keep using the old zone.
        tzset();
    }
    void TearDown() override {
        if (saved_) setenv("TZ", saved_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    // nullopt means TZ was unset, and TearDown then removes the variable instead of setting it to
    // an empty value.
    std::optional<std::string> saved_;
};

TEST_F(LocalTime, CaptureTimeRules) {
    // An offset of nullopt means no offset field, so the time is taken as local in the zone set
    // above. A unix of nullopt means the input must be refused.
    struct Case { const char* when; std::optional<const char*> offset; std::optional<int64_t> unix; };
    // Worked: 2023-01-02 03:04:05 read as UTC is 1672628645. At +09:00 it is 32400 s earlier,
    // 1672596245. At -05:30 it is 19800 s later, 1672648445. As local winter time at +1 it is
    // 1672625045. The zone switches on the last Sunday of March (26 March 2023) and the last
    // Sunday of October (29 October 2023), so 02:30 on those dates is skipped or passed twice and
    // must be refused, not guessed.
    const Case cases[] = {
        {"2023:01:02 03:04:05", "+09:00", 1672596245},
        {"2023:01:02 03:04:05", "-05:30", 1672648445},
        {"2023:01:02 03:04:05", "+23:59", 1672542305},
        {"2023:01:02 03:04:05", "+24:00", std::nullopt},
        {"2023:01:02 03:04:05", "abc", 1672625045},      // not an offset: local time (CET, +1)
        {"2023:01:02 03:04:05", std::nullopt, 1672625045},
        {"2023:07:01 12:00:00", std::nullopt, 1688205600},  // summer time, +2
        {"2023:03:26 02:30:00", std::nullopt, std::nullopt},  // skipped by the zone
        {"2023:10:29 02:30:00", std::nullopt, std::nullopt},  // repeated by the zone
        {"2023:10:29 03:30:00", std::nullopt, 1698546600},
        {"2023:02:30 10:00:00", "+00:00", std::nullopt},
        {"2024:02:29 10:00:00", "+00:00", 1709200800},
        {"2023:02:29 10:00:00", "+00:00", std::nullopt},
        {"2023:01:02 24:00:00", "+00:00", std::nullopt},
        {"2023:01:02 23:59:60", "+00:00", std::nullopt},
        {"2023:01:02 03:04:05.123", "+00:00", 1672628645},  // extra bytes ignored
        {"2023-01-02 03:04:05", "+00:00", std::nullopt},
        {"2023:01:02 03:04", "+00:00", std::nullopt},
        {"    :  :     :  :  ", std::nullopt, std::nullopt},
        {"1969:12:31 23:59:59", "+00:00", -1},
    };
    for (const auto& c : cases) {
        const auto off = c.offset ? std::optional<std::string_view>(*c.offset) : std::nullopt;
        // Rows without an offset print "-", so a failing row can be told apart from the others.
        EXPECT_EQ(capture_time_from_fields(c.when, off), c.unix) << c.when << " " << (c.offset ? *c.offset : "-");
    }
    // days_from_civil counts days from 1970-01-01, with later dates positive and earlier ones
    // negative: 2000-03-01 is 11017 days after it, and 0001-01-01 is 719162 days before it.
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(days_from_civil(1, 1, 1), -719162);
}

TEST_F(ExifFixture, CameraName) {
    auto cam = [](std::optional<std::string> make, std::optional<std::string> model) {
        return camera_name(make, model);
    };
    // When the model already begins with the make, compared ignoring case, only the model is kept
    // ("canon" with "CANON EOS"). Otherwise the two are joined with one space. Either one alone is
    // used as it is, and neither gives nothing.
    EXPECT_EQ(cam("Canon", "Canon EOS R5"), "Canon EOS R5");
    EXPECT_EQ(cam("Apple", "iPhone 12"), "Apple iPhone 12");
    EXPECT_EQ(cam("NIKON CORPORATION", "NIKON D750"), "NIKON CORPORATION NIKON D750");
    EXPECT_EQ(cam("canon", "CANON EOS"), "CANON EOS");
    EXPECT_EQ(cam(std::nullopt, "X100"), "X100");
    EXPECT_EQ(cam("Fuji", std::nullopt), "Fuji");
    EXPECT_EQ(cam(std::nullopt, std::nullopt), std::nullopt);

    // Read from a real file, the make is trimmed of surrounding blanks before the rule is applied,
    // and a make of blanks only counts as absent.
    const auto p = jpeg("cam", {"set Exif.Image.Make Ascii \"  Canon  \"", "set Exif.Image.Model Ascii Canon EOS R5"});
    EXPECT_EQ(read_exif_camera(p), "Canon EOS R5");
    const auto blank = jpeg("cam2", {"set Exif.Image.Make Ascii \"   \"", "set Exif.Image.Model Ascii X-T4"});
    EXPECT_EQ(read_exif_camera(blank), "X-T4");
}

TEST(TextFiles, ExtensionTableAndBodies) {
    EXPECT_EQ(TEXT_EXTENSIONS.size(), 46u);
    EXPECT_EQ(TEXT_EXTENSIONS.front(), "md");
    EXPECT_EQ(TEXT_EXTENSIONS.back(), "tex");
    for (const char* yes : {"md", "r", "tex", "json", "cpp"}) EXPECT_TRUE(is_text_extension(yes)) << yes;
    // Matching is exact: case-sensitive, untrimmed and on the whole extension, so "MD", "m" and
    // "texx" all fail.
    for (const char* no : {"MD", "markdown ", "", "pdf", "m", "texx"}) EXPECT_FALSE(is_text_extension(no)) << no;
    // A note's body is indexed whatever its extension; a document's body only when its extension
    // is in the table.
    EXPECT_TRUE(indexes_text_body(ItemKind::Note, ""));
    EXPECT_TRUE(indexes_text_body(ItemKind::Document, "txt"));
    EXPECT_FALSE(indexes_text_body(ItemKind::Document, "pdf"));

    testing::TempDir dir;
    const auto folder = dir / "files" / "id";
    std::filesystem::create_directories(folder);
    auto at = [&](const char* name) { return stored_item_file(dir.path(), "id", false, name).value(); };
    write_file(folder / "a.txt", "本文");
    // "ok\xFF" is not valid UTF-8, so read_text_body gives nothing for it, whereas
    // read_text_body_or_empty turns a missing file into an empty body.
    write_file(folder / "bad.txt", "ok\xFF");
    EXPECT_EQ(read_text_body(at("a.txt")), "本文");
    EXPECT_FALSE(read_text_body(at("bad.txt")));
    EXPECT_EQ(read_text_body_or_empty(at("missing.txt")), "");
    // A body that is not a regular file is refused, and the read must not wait for a writer on the
    // FIFO.
    ASSERT_EQ(mkfifo((folder / "fifo.txt").c_str(), 0600), 0);
    EXPECT_FALSE(read_text_body(at("fifo.txt")));
    // A link at its name is never read through.
    std::filesystem::create_symlink(folder / "a.txt", folder / "link.txt");
    EXPECT_FALSE(read_text_body(at("link.txt")));
}

}  // namespace
}  // namespace tamsorel::store_test
