/*
 * Checks whole-file BLAKE3 hashing and the file reading around it. Digests of files sized around
 * the read chunk must match the in-memory hash and, when the b3sum tool runs, its output. Sparse
 * files hash as their zeros. FIFOs, folders, devices, missing paths and paths holding a NUL are
 * refused. An atomic write replaces a file and leaves one entry, and the read size cap is kept.
 */
#include "util/blake3_hash.h"
#include "util/concat.h"
#include "util/file_io.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <vector>
#include <unistd.h>

namespace tamsorel {
namespace {

using testing::TempDir;

// The path goes to the shell in single quotes with errors discarded; an empty result means no
// reference, and trailing newline and spaces are trimmed.
std::string run_b3sum(const std::filesystem::path& p) {
    const std::string cmd = "b3sum --no-names '" + p.string() + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    if (!pipe) return {};
    std::array<char, 128> buf{};
    std::string out;
    while (fgets(buf.data(), buf.size(), pipe.get())) out += buf.data();
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

TEST(Blake3, EmptyInputHasTheReferenceDigest) {
    EXPECT_EQ(blake3_hex(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

TEST(Blake3, FileDigestsMatchB3sumAcrossReadBoundaries) {
    TempDir dir;
    // Sizes straddle kHashReadSize (one below, equal, one above) besides empty, one byte, an odd
    // multi-chunk size and 1 MiB, so every kind of last partial read is tried.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, kHashReadSize - 1, kHashReadSize, kHashReadSize + 1,
                             std::size_t{5 * 8192 + 17}, std::size_t{1 << 20}}) {
        std::string data(size, '\0');
        // Since 131 is odd, each run of 256 bytes holds every byte value (i = 0 gives 7, i = 1
        // gives 138), so a misplaced chunk changes the digest.
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + 7) & 0xFF);
        const auto p = dir / concat("f", std::to_string(size));
        std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        auto h = blake3_file_hex(p);
        ASSERT_TRUE(h.ok()) << h.error().text();
        EXPECT_EQ(h.value(), blake3_hex(data)) << size;
        const std::string ref = run_b3sum(p);
        // b3sum is compared only where it ran.
        if (!ref.empty()) {
            EXPECT_EQ(h.value(), ref) << size;
        }
    }
}

// Holes are hashed as zeros without being read: at the start, between data, at the end, and a
// file that is one hole.
TEST(Blake3, SparseFilesHashAsTheirZeros) {
    TempDir dir;
    const std::size_t mib = 1 << 20;
    struct Case {
        std::size_t size;
        std::vector<std::pair<std::size_t, std::string>> data;
    };
    // Data after a 2 MiB hole with an odd-sized tail; data at the head and later with holes around
    // it; a file that is all hole.
    const Case cases[] = {
        {3 * mib + 11, {{2 * mib + 5, "tail data"}}},
        {5 * mib, {{7, "head"}, {4 * mib + 100, "later"}}},
        {2 * mib, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const auto p = dir / ("sparse" + std::to_string(n++));
        std::string whole(c.size, '\0');
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        for (const auto& [at, bytes] : c.data) {
            // Writing at an offset leaves the range before it unwritten, and `whole` gets the same
            // bytes at the same place.
            ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)), static_cast<ssize_t>(bytes.size()));
            whole.replace(at, bytes.size(), bytes);
        }
        // Extending to the full size leaves a trailing hole after the last data.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.size)), 0);
        ::close(fd);
        auto h = blake3_file_hex(p);
        ASSERT_TRUE(h.ok()) << h.error().text();
        EXPECT_EQ(h.value(), blake3_hex(whole)) << p;
    }
}

TEST(Blake3, RefusesWhatIsNotARegularFileWithoutBlocking) {
    TempDir dir;
    const auto fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    // A FIFO with no writer would hold an ordinary open for reading, so the test would hang here
    // if the hash opened it that way.
    for (const auto& p : {fifo, dir / "folder", std::filesystem::path("/dev/null")}) {
        auto h = blake3_file_hex(p);
        ASSERT_FALSE(h.ok()) << p;
        EXPECT_EQ(h.error().kind(), ErrorKind::Io);
        EXPECT_EQ(h.error().text(), kNotRegularFileText) << p;
        EXPECT_FALSE(read_regular_file(p).ok()) << p;
    }
    auto missing = blake3_file_hex(dir / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
}

TEST(Blake3, RefusesPathsWithNul) {
    TempDir dir;
    std::ofstream(dir / "a") << "x";
    // C calls see only the part before the NUL, which names the existing file "a"; both functions
    // must refuse rather than read it.
    const std::filesystem::path with_nul(std::string((dir / "a").string()) + std::string("\0/../b", 6));
    EXPECT_FALSE(blake3_file_hex(with_nul).ok());
    EXPECT_FALSE(read_regular_file(with_nul).ok());
}

TEST(FileIo, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
    TempDir dir;
    const auto p = dir / "data.json";
    ASSERT_TRUE(write_file_atomically(p, "first").ok());
    ASSERT_TRUE(write_file_atomically(p, "second").ok());
    EXPECT_EQ(read_regular_file(p).value(), "second");
    // Exactly one entry after two writes shows no temporary file was left behind.
    int n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++n;
    }
    EXPECT_EQ(n, 1);
    // A folder that does not exist: an Io error, nothing created.
    auto st = write_file_atomically(dir / "no" / "x", "y");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind(), ErrorKind::Io);
}

TEST(FileIo, ReadRespectsItsSizeCap) {
    TempDir dir;
    std::ofstream(dir / "big") << std::string(100, 'a');
    // The cap admits a file of exactly its size: 100 bytes pass a cap of 100 and fail one of 99.
    EXPECT_TRUE(read_regular_file(dir / "big", 100).ok());
    auto r = read_regular_file(dir / "big", 99);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "File too large (os error 27)");
}

}  // namespace
}  // namespace tamsorel
