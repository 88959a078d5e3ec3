/*
 * Checks format_ulid and new_ulid. format_ulid writes a 48-bit millisecond time, then 16 and 64
 * further bits, as 26 lower-case Crockford base-32 characters. new_ulid makes such ids from the
 * current clock, in increasing order within one millisecond and distinct across threads.
 */
#include "util/ulid.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace tamsorel {
namespace {

// Rejects upper case and the four letters Crockford base 32 leaves out: i, l, o and u.
bool is_crockford_lower(const std::string& s) {
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) || c == 'i' || c == 'l' || c == 'o' || c == 'u') {
            return false;
        }
    }
    return true;
}

TEST(Ulid, FormatsTimeAndRandomnessInCrockfordBase32) {
    EXPECT_EQ(format_ulid(0, 0, 0), "00000000000000000000000000");
    // 128 bits in 26 characters of 5 bits leave 2 bits spare, so the first character holds only 3
    // bits and tops out at 7.
    EXPECT_EQ(format_ulid(0xFFFFFFFFFFFFull, 0xFFFF, ~0ull), "7zzzzzzzzzzzzzzzzzzzzzzzzz");
    // Reference example: 1469922850259 ms is "01arz3ndek" as the time part.
    EXPECT_EQ(format_ulid(1469922850259ull, 0, 0).substr(0, 10), "01arz3ndek");
}

TEST(Ulid, NewIdsAreLowerCaseUniqueAndIncreasing) {
    std::vector<std::string> ids;
    for (int i = 0; i < 5000; ++i) ids.push_back(new_ulid());
    std::set<std::string> unique(ids.begin(), ids.end());
    EXPECT_EQ(unique.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        ASSERT_EQ(ids[i].size(), 26u);
        ASSERT_TRUE(is_crockford_lower(ids[i])) << ids[i];
        if (i > 0) {
            ASSERT_LT(ids[i - 1], ids[i]) << "ids of one millisecond must stay in order";
        }
    }
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const std::string at_now = format_ulid(static_cast<uint64_t>(now_ms), 0, 0);
    // Eight characters cover the top 38 time bits and leave out the low 10, so the last id and the
    // clock reading may differ by part of a second.
    EXPECT_EQ(ids.back().substr(0, 8), at_now.substr(0, 8));
}

TEST(Ulid, ThreadsNeverShareAnId) {
    std::vector<std::vector<std::string>> per(4);
    std::vector<std::thread> threads;
    for (auto& v : per) {
        // Each thread appends only to its own vector, so no lock is needed; the vectors are read
        // only after every join.
        threads.emplace_back([&v] {
            for (int i = 0; i < 2000; ++i) v.push_back(new_ulid());
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::string> all;
    for (auto& v : per) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), 8000u);
}

}  // namespace
}  // namespace tamsorel
