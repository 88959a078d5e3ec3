// EXIF blocks that declare far more than they hold, reduced before they are parsed: the fields
// read come out as a plain block gives them, from a reduced block of at most its bound, and
// what the block names (entries, counts, offsets, directories) never grows what is held.
#include "metadata/exif.h"
#include "metadata/exif_block.h"
#include "metadata/exif_reduce.h"

#include "exif_fixtures.h"
#include "hostile_exif.h"

#include <gtest/gtest.h>

namespace tamsorel {
namespace {

ExifFacts facts_of(const testing::ExpectedExif& e) {
    ExifFacts f{e.orientation, std::nullopt, e.capture_time, e.camera};
    if (e.gps) f.gps = GpsPosition{e.gps->first, e.gps->second};
    return f;
}

void expect_facts(const ExifFacts& got, const ExifFacts& want) {
    EXPECT_EQ(got.orientation, want.orientation);
    EXPECT_EQ(got.gps, want.gps);
    EXPECT_EQ(got.capture_time, want.capture_time);
    EXPECT_EQ(got.camera, want.camera);
}

TEST(ExifReduce, DeclaredSizesCostNothingAndTheFieldsReadStay) {
    for (const testing::HostileExif& c : testing::hostile_exif_blocks(1u << 20)) {
        SCOPED_TRACE(c.name);
        const auto* data = reinterpret_cast<const uint8_t*>(c.block.data());
        const ExifFacts want = facts_of(c.fields);
        expect_facts(read_exif_facts(data, c.block.size()), want);
        const PictureBytes picture = PictureBytes::in_memory(data, c.block.size());
        ByteAllowance allowance(kExifReduceBytes);
        const auto reduced = reduce_exif(picture, ExifWindow{0, c.block.size()}, allowance);
        ASSERT_EQ(reduced.has_value(), want.orientation || want.camera);
        if (!reduced) continue;
        EXPECT_LE(reduced->size(), kMostReducedExifBytes);
        expect_facts(read_exif_facts(reduced->data(), reduced->size()), want);
        // Reduced again, it is the same block: only the fields kept were written, each once.
        ByteAllowance again(kExifReduceBytes);
        const auto twice = reduce_exif(PictureBytes::in_memory(reduced->data(), reduced->size()),
                                       ExifWindow{0, reduced->size()}, again);
        ASSERT_TRUE(twice);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(twice->data()), twice->size()),
                  std::string(reinterpret_cast<const char*>(reduced->data()), reduced->size()));
    }
}

TEST(ExifReduce, AnAllowanceWithoutRoomGivesNothing) {
    const std::string block = testing::plain_exif_block();
    const PictureBytes picture = PictureBytes::in_memory(reinterpret_cast<const uint8_t*>(block.data()), block.size());
    ByteAllowance little(kMostReducedExifBytes);
    EXPECT_FALSE(reduce_exif(picture, ExifWindow{0, block.size()}, little));
    EXPECT_FALSE(read_exif_facts(picture, little).orientation);
    ByteAllowance enough(kExifReduceBytes);
    EXPECT_TRUE(reduce_exif(picture, ExifWindow{0, block.size()}, enough));
}

// A read of no bytes needs no buffer, from memory as from a file.
TEST(ExifReduce, AReadOfNoBytesTouchesNoBuffer) {
    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(PictureBytes::in_memory(bytes, sizeof bytes).read_into(0, nullptr, 0), 0u);
    EXPECT_EQ(PictureBytes::in_memory(bytes, sizeof bytes).read_into(4, nullptr, 0), 0u);
}

// A block of big-endian order keeps its order, and its values read as they were.
TEST(ExifReduce, ABigEndianBlockReadsTheSame) {
    auto be16 = [](uint32_t v) { return std::string{char(v >> 8), char(v)}; };
    using testing::be32;
    const std::string block = std::string("MM\0*", 4) + be32(8) + be16(2) + be16(274) + be16(3) + be32(1) + be16(8) +
                              be16(0) + be16(272) + be16(2) + be32(6) + be32(38) + be32(0) + std::string("X100V\0", 6);
    const ExifFacts facts = read_exif_facts(reinterpret_cast<const uint8_t*>(block.data()), block.size());
    EXPECT_EQ(facts.orientation, 8u);
    EXPECT_EQ(facts.camera, "X100V");
}

}  // namespace
}  // namespace tamsorel
