// A picture read front to back through its one read-ahead buffer gives the bytes the picture
// holds, in order, whatever the sizes asked for: pieces smaller than the buffer and across its
// end, pieces larger than it, single bytes, a jump, and the end of the picture.
#include "metadata/picture_stream.h"

#include "temp_dir.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace tamsorel {
namespace {

struct Step {
    enum Kind { Take, Byte, Seek } kind;
    uint64_t n;  // bytes to take, or where to go on from
};

// What the steps read, as the bytes themselves ("-1" for a byte past the end).
std::vector<int> run(PictureStream& s, const std::vector<Step>& steps) {
    std::vector<int> out;
    for (const Step& step : steps) {
        if (step.kind == Step::Seek) {
            s.seek(step.n);
        } else if (step.kind == Step::Byte) {
            out.push_back(s.next_byte());
        } else {
            std::vector<uint8_t> got(step.n);
            got.resize(s.take(got.data(), got.size()));
            out.insert(out.end(), got.begin(), got.end());
        }
    }
    return out;
}

// The same steps on the bytes themselves.
std::vector<int> expected(const std::string& bytes, const std::vector<Step>& steps) {
    std::vector<int> out;
    uint64_t at = 0;
    for (const Step& step : steps) {
        if (step.kind == Step::Seek) {
            at = step.n;
        } else if (step.kind == Step::Byte) {
            out.push_back(at < bytes.size() ? static_cast<uint8_t>(bytes[at++]) : -1);
        } else {
            for (uint64_t i = 0; i < step.n && at < bytes.size(); ++i) out.push_back(static_cast<uint8_t>(bytes[at++]));
        }
    }
    return out;
}

TEST(PictureStream, ReadsThePictureInOrderWhateverThePieces) {
    constexpr uint64_t kBuffer = PictureStream::kBufferBytes;
    std::string bytes(kBuffer * 3 + 1234, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 131 + i / 977) & 0xFF);
    testing::TempDir dir;
    const auto path = dir / "picture.bin";
    testing::write_file(path, bytes);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);

    using K = Step::Kind;
    const std::vector<std::vector<Step>> plans = {
        {{K::Take, 8}, {K::Take, 1000}, {K::Byte, 0}, {K::Take, kBuffer}, {K::Take, 7}},
        {{K::Take, kBuffer - 3}, {K::Take, 10}, {K::Byte, 0}, {K::Take, 2 * kBuffer + 5}},
        {{K::Byte, 0}, {K::Seek, kBuffer + 17}, {K::Take, 40}, {K::Seek, 3}, {K::Byte, 0}, {K::Take, 5}},
        // Past the end: fewer bytes, then none; a byte is -1; a jump beyond it reads nothing.
        {{K::Seek, bytes.size() - 10}, {K::Take, 64}, {K::Take, 64}, {K::Byte, 0}},
        {{K::Seek, bytes.size() + 100}, {K::Take, 8}, {K::Byte, 0}, {K::Seek, 0}, {K::Take, 4}},
        {{K::Take, bytes.size() + kBuffer}, {K::Byte, 0}},
    };
    const PictureBytes in_file = PictureBytes::in_file(fd, bytes.size());
    const PictureBytes in_memory = PictureBytes::in_memory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    for (size_t p = 0; p < plans.size(); ++p) {
        SCOPED_TRACE(p);
        for (const PictureBytes* picture : {&in_file, &in_memory}) {
            PictureStream s(*picture);
            EXPECT_EQ(run(s, plans[p]), expected(bytes, plans[p]));
        }
    }
    // Where the next byte comes from, from a start past the beginning.
    PictureStream s(in_file, 100);
    std::vector<uint8_t> some(50);
    ASSERT_EQ(s.take(some.data(), some.size()), 50u);
    EXPECT_EQ(s.position(), 150u);
    EXPECT_EQ(s.next_byte(), static_cast<uint8_t>(bytes[150]));
    EXPECT_EQ(s.position(), 151u);
    ::close(fd);
}

}  // namespace
}  // namespace tamsorel
