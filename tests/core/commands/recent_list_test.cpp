// The recent-libraries list as the library commands keep it.

#include "command_harness.h"
#include "test_files.h"
#include "util/concat.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tamsorel::testing {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> recent_paths(CommandHarness& h) {
    std::vector<std::string> paths;
    for (const auto& entry : h.ok("library_recent")) paths.push_back(entry["path"]);
    return paths;
}

TEST(RecentList, NewestFirstTenAtMostNoDuplicates) {
    CommandHarness h;
    EXPECT_EQ(h.ok("library_recent"), Json::array());
    std::vector<std::string> libs;
    for (int i = 0; i <= 10; ++i) {
        libs.push_back((h.dir / concat("L", std::to_string(i), ".tamsorel")).string());
        h.ok("library_create", path_args(libs.back()));
    }
    // Eleven libraries: the oldest fell out.
    std::vector<std::string> expected(libs.rbegin(), libs.rend() - 1);
    EXPECT_EQ(recent_paths(h), expected);

    // Opening one that is listed moves it to the front, once.
    h.ok("library_open", path_args(libs[5]));
    expected = {libs[5], libs[10], libs[9], libs[8], libs[7], libs[6], libs[4], libs[3], libs[2], libs[1]};
    EXPECT_EQ(recent_paths(h), expected);

    // One that had fallen out comes back at the front and pushes the oldest out.
    h.ok("library_open", path_args(libs[0]));
    expected.insert(expected.begin(), libs[0]);
    expected.pop_back();
    EXPECT_EQ(recent_paths(h), expected);

    Json first = h.ok("library_recent")[0];
    EXPECT_EQ(first["name"], "L0");
    EXPECT_GT(first["lastOpenedAt"].get<int64_t>(), 1700000000);
    std::vector<std::string> keys;
    for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "name", "lastOpenedAt"}));

    // The path text is the identity: another spelling of the same folder is another entry.
    h.ok("library_open", path_args(libs[0] + "/"));
    EXPECT_EQ(recent_paths(h)[0], libs[0] + "/");
    EXPECT_EQ(recent_paths(h)[1], libs[0]);
    h.wait_idle();
}

TEST(RecentList, RemoveAnEntry) {
    CommandHarness h;
    std::string a = (h.dir / "A.tamsorel").string();
    std::string b = (h.dir / "B.tamsorel").string();
    h.ok("library_create", path_args(a));
    h.ok("library_create", path_args(b));
    fs::path file = h.dir / "config" / "recent_libraries.json";

    // Not in the list: the list as it is, and the file is not written again.
    set_mtime(file, 1600000000);
    Json unchanged = h.ok("library_recent_remove", path_args(h.dir / "Other.tamsorel"));
    EXPECT_EQ(unchanged.size(), 2u);
    EXPECT_EQ(mtime_of(file), 1600000000);

    Json after = h.ok("library_recent_remove", path_args(b));
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]["path"], a);
    EXPECT_EQ(h.ok("library_recent"), after);

    EXPECT_EQ(h.ok("library_recent_remove", path_args(a)), Json::array());
    EXPECT_EQ(read_file(file), "[]");
    // Removing from the list closes nothing.
    EXPECT_TRUE(fs::exists(fs::path(b) / ".lock"));
}

TEST(RecentList, AbsentOrDamagedFileReadsAsEmpty) {
    CommandHarness h;
    fs::remove_all(h.dir / "config");
    EXPECT_EQ(h.ok("library_recent"), Json::array());
    write_file(h.dir / "config" / "recent_libraries.json", "{\"not\": \"a list\"}");
    EXPECT_EQ(h.ok("library_recent"), Json::array());
    // The next open replaces the damaged file.
    std::string a = (h.dir / "A.tamsorel").string();
    h.ok("library_create", path_args(a));
    EXPECT_EQ(h.ok("library_recent").size(), 1u);
}

}  // namespace
}  // namespace tamsorel::testing
