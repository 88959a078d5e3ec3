#include "hostile_exif.h"

#include "exif_fixtures.h"

#include <map>
#include <stdexcept>

namespace tamsorel::testing {
namespace {

constexpr uint16_t kAscii = 2, kShort = 3, kLong = 4, kRational = 5;

// Pieces of a block at their offsets, zeros between.
std::string laid_out(const std::map<uint32_t, std::string>& pieces) {
    std::string out;
    for (const auto& [at, bytes] : pieces) {
        if (out.size() > at) throw std::logic_error("pieces overlap");
        out.resize(at, '\0');
        out += bytes;
    }
    return out;
}

std::string rationals(std::initializer_list<std::pair<uint32_t, uint32_t>> values) {
    std::string out;
    for (auto [num, den] : values) out += le32(num) + le32(den);
    return out;
}

uint32_t letter(char c) { return uint32_t(uint8_t(c)); }

// Where the plain block's fields lie, in every block made from it.
constexpr uint32_t kExifDir = 200, kGpsDir = 300, kMakeAt = 400, kModelAt = 420, kWhenAt = 440, kOffsetAt = 470,
                   kLatAt = 480, kLonAt = 510;
const TiffEntry kMake{271, kAscii, 6, kMakeAt};
const TiffEntry kModel{272, kAscii, 13, kModelAt};
const TiffEntry kTurned{274, kShort, 1, 6};
const TiffEntry kExifPointer{34665, kLong, 1, kExifDir};
const TiffEntry kGpsPointer{34853, kLong, 1, kGpsDir};
const std::vector<TiffEntry> kPhotoFields{{36867, kAscii, 20, kWhenAt}, {36881, kAscii, 7, kOffsetAt}};
const std::vector<TiffEntry> kGpsFields{
    {1, kAscii, 2, letter('S')}, {2, kRational, 3, kLatAt}, {3, kAscii, 2, letter('E')}, {4, kRational, 3, kLonAt}};
constexpr int64_t kTaken = 1554426672;  // 2019-04-05 10:11:12 +09:00

std::map<uint32_t, std::string> plain_pieces() {
    return {
        {0, tiff_header()},
        {8, tiff_directory({kMake, kModel, kTurned, kExifPointer, kGpsPointer})},
        {kExifDir, tiff_directory(kPhotoFields)},
        {kGpsDir, tiff_directory(kGpsFields)},
        {kMakeAt, std::string("Canon\0", 6)},
        {kModelAt, std::string("Canon EOS 5D\0", 13)},
        {kWhenAt, std::string("2019:04:05 10:11:12\0", 20)},
        {kOffsetAt, std::string("+09:00\0", 7)},
        {kLatAt, rationals({{35, 1}, {30, 1}, {0, 1}})},
        {kLonAt, rationals({{139, 1}, {15, 1}, {0, 1}})},
    };
}

// The plain block with `change` made to its pieces.
template <class F>
std::string plain_with(F&& change) {
    auto pieces = plain_pieces();
    change(pieces);
    return laid_out(pieces);
}

std::string entry(const TiffEntry& e) { return le16(e.tag) + le16(e.type) + le32(e.count) + le32(e.value); }

// Four directories (the first, Exif, GPS and the thumbnail's) of 100 entries, each entry an
// ASCII value at one shared value of 'A's without an end; the first directory's own first
// entry is Orientation 3 and two others point at the Exif and GPS directories.
std::string shared_value_block(uint32_t value_bytes) {
    constexpr uint32_t kSize = 2 + 100 * 12 + 4;
    const uint32_t value_at = 8 + 4 * kSize;
    auto directory = [&](uint16_t first_tag, uint32_t next) {
        std::vector<TiffEntry> entries;
        for (uint16_t t = 0; t < 100; ++t) entries.push_back({uint16_t(first_tag + t), kAscii, value_bytes, value_at});
        return tiff_directory(entries, next);
    };
    std::string image = directory(200, 8 + 3 * kSize);
    image.replace(2, 12, entry({274, kShort, 1, 3}));
    image.replace(2 + 12 * 98, 12, entry({34853, kLong, 1, 8 + 2 * kSize}));
    image.replace(2 + 12 * 99, 12, entry({34665, kLong, 1, 8 + kSize}));
    return laid_out({{0, tiff_header()},
                     {8, image},
                     {8 + kSize, directory(36800, 0)},
                     {8 + 2 * kSize, directory(0, 0)},
                     {8 + 3 * kSize, directory(256, 0)},
                     {value_at, std::string(value_bytes, 'A')}});
}

}  // namespace

std::string plain_exif_block() { return laid_out(plain_pieces()); }

ExpectedExif plain_exif_fields() { return {6u, std::pair{-35.5, 139.25}, kTaken, "Canon EOS 5D"}; }

std::vector<HostileExif> hostile_exif_blocks(uint32_t shared_value_bytes) {
    std::vector<HostileExif> cases;
    cases.push_back({"plain", plain_exif_block(), plain_exif_fields()});
    {
        // The first directory names Make 16 000 times at one 64 KiB value.
        std::vector<TiffEntry> entries(16000, TiffEntry{271, kAscii, 64 * 1024, 0});
        const uint32_t value_at = 8 + 2 + 16001 * 12 + 4;
        for (auto& e : entries) e.value = value_at;
        entries.push_back(kTurned);
        cases.push_back({"one tag 16 000 times",
                         laid_out({{0, tiff_header()},
                                   {8, tiff_directory(entries)},
                                   {value_at, padded(std::string("Canon\0", 6), 64 * 1024)}}),
                         {6u, std::nullopt, std::nullopt, "Canon"}});
    }
    // Too long a camera text is dropped, a date is cut to its start (and then no date).
    cases.push_back({"one value shared by four directories", shared_value_block(shared_value_bytes),
                     {3u, std::nullopt, std::nullopt, std::nullopt}});
    // The Exif and GPS pointers name the first directory and one other, which names the first
    // again; every next-directory offset leads back.
    cases.push_back({"directories naming each other", plain_with([](auto& p) {
                         p[8] = tiff_directory({kMake, kModel, kTurned, {34665, kLong, 1, kGpsDir}, {34853, kLong, 1, 8}}, 8);
                         auto fields = kGpsFields;
                         fields.push_back({34665, kLong, 1, 8});
                         fields.insert(fields.end(), kPhotoFields.begin(), kPhotoFields.end());
                         p[kGpsDir] = tiff_directory(fields, kGpsDir);
                         p.erase(kExifDir);
                     }),
                     {6u, std::nullopt, kTaken, "Canon EOS 5D"}});
    // A directory that says 65 535 entries and ends with the block; a value of 65 535 bytes past
    // the end, another that fits.
    cases.push_back({"counts of 65 535", plain_with([](auto& p) {
                         std::string dir = tiff_directory({{271, kAscii, 65535, 66000}, {272, kAscii, 65535, 600}, kTurned});
                         dir.replace(0, 2, le16(65535));
                         p = {{0, tiff_header()}, {8, dir.substr(0, dir.size() - 4)},
                              {600, padded(std::string("Canon EOS 5D\0", 13), 65535)}};
                     }),
                     {6u, std::nullopt, std::nullopt, "Canon EOS 5D"}});
    cases.push_back({"values past the end", plain_with([](auto& p) {
                         p[kExifDir] = tiff_directory({{36867, kAscii, 20, 0xFFFFFFF0u}, {36881, kAscii, 7, kOffsetAt}});
                         p[kGpsDir] = tiff_directory({{2, kRational, 3, 0xFFFFFFF8u}, {4, kRational, 3, kLonAt}});
                         p[8] = tiff_directory({kMake, {272, kAscii, 0xFFFFFFFFu, kModelAt}, kTurned, kExifPointer,
                                                {34853, kLong, 1, 0x7FFFFFFFu}});
                     }),
                     {6u, std::nullopt, std::nullopt, "Canon"}});
    // Directories of no entries: the Exif one (the rest is read), and the first one (nothing is).
    cases.push_back({"directories of no entries", plain_with([](auto& p) { p[kExifDir] = tiff_directory({}); }),
                     {6u, std::pair{-35.5, 139.25}, std::nullopt, "Canon EOS 5D"}});
    cases.push_back({"a first directory of no entries", plain_with([](auto& p) { p[8] = tiff_directory({}); }), {}});
    cases.push_back({"the first directory past the end", tiff_header(0x10000) + std::string(64, '\0'), {}});
    // The first entry of a tag decides, kept or not.
    cases.push_back({"the first entry decides", plain_with([](auto& p) {
                         p[8] = tiff_directory({{274, kShort, 1, 3}, kTurned, {274, kRational, 1, kLatAt}, kModel,
                                                {272, kAscii, 6, kMakeAt}, {34665, kAscii, 4, kExifDir}, kExifPointer});
                     }),
                     {3u, std::nullopt, std::nullopt, "Canon EOS 5D"}});
    // A value of a type its tag cannot have is not kept, nor a pointer of one.
    cases.push_back({"the wrong types", plain_with([](auto& p) {
                         p[8] = tiff_directory({{274, kRational, 1, kLatAt}, kTurned, {271, kShort, 1, 5}, kModel,
                                                {34665, kAscii, 4, kExifDir}, kExifPointer, kGpsPointer});
                         p[kGpsDir] = tiff_directory({{2, 10, 3, kLatAt}, {4, kRational, 3, kLonAt}});
                     }),
                     {std::nullopt, std::nullopt, std::nullopt, "Canon EOS 5D"}});
    return cases;
}

std::string tiff_naming_make(uint32_t repeats, uint32_t value_bytes) {
    // The picture's own fields, in the order of their tags, with the Make entries among them.
    const uint32_t entries = 9 + repeats;
    const uint32_t value_at = 8 + 2 + entries * 12 + 4;
    const uint32_t pixel_at = value_at + value_bytes;
    std::vector<TiffEntry> dir{{256, kShort, 1, 1}, {257, kShort, 1, 1}, {258, kShort, 1, 8}, {259, kShort, 1, 1},
                               {262, kShort, 1, 1}};
    for (uint32_t i = 0; i < repeats; ++i) dir.push_back({271, kAscii, value_bytes, value_at});
    dir.insert(dir.end(), {{273, kLong, 1, pixel_at}, {274, kShort, 1, 6}, {277, kShort, 1, 1}, {279, kLong, 1, 1}});
    return tiff_header() + tiff_directory(dir) + padded(std::string("Canon\0", 6), value_bytes) + std::string(1, '\x80');
}

}  // namespace tamsorel::testing
