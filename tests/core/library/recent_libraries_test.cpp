/*
 * Checks the recent-libraries list kept under the config folder. It covers the exact JSON text
 * that is written and reading it back unchanged. A damaged or odd file reads as the empty list,
 * and reading never rewrites it. The list stays newest first, holds one entry per exact path and
 * keeps at most ten. An empty config path cannot be resolved.
 */
#include "library/recent_libraries.h"

#include "store_fixture.h"

namespace tamsorel::store_test {
namespace {

TEST(RecentLibraries, RoundTripAndExactText) {
    testing::TempDir dir;
    const auto config = dir / "config" / "dev.tamsorel.app";
    EXPECT_TRUE(load_recent_libraries(config).empty()) << "a missing folder reads as the empty list";
    // A path with backslashes and a non-ASCII name: the expected text below shows backslashes
    // doubled and the UTF-8 name written as raw bytes, with two-space indentation.
    const std::vector<RecentLibrary> one = {{"C:\\Users\\me\\写真.tamsorel", "写真", 1700000000}};
    EXPECT_EQ(recent_libraries_to_json(one).value(),
              "[\n  {\n    \"path\": \"C:\\\\Users\\\\me\\\\写真.tamsorel\",\n    \"name\": \"写真\",\n"
              "    \"lastOpenedAt\": 1700000000\n  }\n]");
    // An empty list is written as "[]" with no line breaks.
    EXPECT_EQ(recent_libraries_to_json({}).value(), "[]");
    ASSERT_TRUE(write_recent_libraries(config, one).ok());
    EXPECT_EQ(load_recent_libraries(config), one);
    ASSERT_TRUE(write_recent_libraries(config, {}).ok());
    // Writing the empty list leaves the file holding "[]" rather than removing it.
    EXPECT_EQ(read_file(config / "recent_libraries.json"), "[]");
}

TEST(RecentLibraries, DamagedFilesReadAsTheEmptyList) {
    const std::string good = R"({"path":"/a","name":"a","lastOpenedAt":1})";
    struct Case { const char* name; std::string text; std::size_t entries; };
    // A single bad entry empties the whole list ("second lacks name" gives 0, not 1), while an
    // unknown member or a three-element array entry is still accepted.
    const Case cases[] = {
        {"valid", "[" + good + "," + good + "]", 2},
        {"extra member", R"([{"x":{"y":[1]},"path":"/a","name":"a","lastOpenedAt":1}])", 1},
        {"array entry", R"([["/a","a",5]])", 1},
        {"white space around", "\n [ ] \n", 0},
        {"empty file", "", 0},
        {"object", good, 0},
        {"text after", "[" + good + "] x", 0},
        {"second lacks name", "[" + good + R"(,{"path":"/b","lastOpenedAt":2}])", 0},
        {"key twice", R"([{"path":"/a","path":"/b","name":"a","lastOpenedAt":1}])", 0},
        {"fraction", R"([{"path":"/a","name":"a","lastOpenedAt":1.5}])", 0},
        {"exponent", R"([{"path":"/a","name":"a","lastOpenedAt":1e3}])", 0},
        {"name not text", R"([{"path":"/a","name":5,"lastOpenedAt":1}])", 0},
        {"short array", R"([["/a","a"]])", 0},
        {"not UTF-8", "[{\"path\":\"\xFF\",\"name\":\"a\",\"lastOpenedAt\":1}]", 0},
        {"byte-order mark", "\xEF\xBB\xBF[]", 0},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        write_file(dir / "recent_libraries.json", c.text);
        EXPECT_EQ(load_recent_libraries(dir.path()).size(), c.entries) << c.name;
        // Loading must leave even a damaged file byte for byte as it was.
        EXPECT_EQ(read_file(dir / "recent_libraries.json"), c.text) << "never changed by reading";
    }
    testing::TempDir dir;
    // A folder standing where the file belongs also reads as the empty list.
    std::filesystem::create_directory(dir / "recent_libraries.json");
    EXPECT_TRUE(load_recent_libraries(dir.path()).empty());
}

TEST(RecentLibraries, NewestFirstUniqueByExactPathAtMostTen) {
    std::vector<RecentLibrary> list;
    for (int i = 0; i < 12; ++i) remember_recent_library(list, {"/lib" + std::to_string(i), "n", i});
    ASSERT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front().path, "/lib11");
    // Twelve entries were remembered with the newest put first, and the cap of ten dropped /lib0
    // and /lib1, so /lib2 is the oldest.
    EXPECT_EQ(list.back().path, "/lib2");
    // Remembering a path already listed moves it to the front with its new time, and the size
    // stays ten.
    remember_recent_library(list, {"/lib5", "n", 100});
    EXPECT_EQ(list.size(), 10u);
    EXPECT_EQ(list.front(), (RecentLibrary{"/lib5", "n", 100}));
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](auto& e) { return e.path == "/lib5"; }), 1);
    remember_recent_library(list, {"/LIB5", "n", 101});  // another spelling is another entry
    // /LIB5 went in front and pushed /lib5 to index 1, and the cap brought the size back to ten,
    // so forgetting /lib5 below leaves nine.
    EXPECT_EQ(list[1].path, "/lib5");
    EXPECT_TRUE(forget_recent_library(list, "/lib5"));
    EXPECT_FALSE(forget_recent_library(list, "/lib5"));
    EXPECT_EQ(list.size(), 9u);
}

TEST(RecentLibraries, ConfigFolderMustBeResolvable) {
    auto r = resolve_config_dir("");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::Library);
    // rfind with position 0 only checks that the message starts with the fixed prefix.
    EXPECT_EQ(r.error().message().rfind("設定ディレクトリを解決できません: ", 0), 0u);
    EXPECT_TRUE(resolve_config_dir("/home/u/.config/dev.tamsorel.app").ok());
}

}  // namespace
}  // namespace tamsorel::store_test
