// The smart filter commands: their arguments and replies. The naming and checking rules are
// the smart filter service's (tests/core/services).

#include "library_builder.h"
#include "open_library_test.h"

namespace tamsorel::testing {
namespace {

using SmartFilterTest = OpenLibraryTest;

// The name is trimmed of U+3000 and ASCII spaces. The query comes back byte for byte, with its
// outer spaces, unknown keys and trailing newline.
TEST_F(SmartFilterTest, CreateRepliesWithTheQueryExactlyAsSent) {
    EXPECT_EQ(ok("smart_filters_list"), Json::array());
    const std::string query = "  {\"text\":\"会議\", \"unknown\": [1, {\"x\": null}]}\n";
    Reply r = h.call("smart_filter_create", Json{{"name", "\u3000 会議 "}, {"query", query}}.dump());
    ASSERT_TRUE(r.ok) << r.json;
    Json created = Json::parse(r.json);
    const std::string id = created["id"];
    EXPECT_EQ(id.size(), 26u);
    // Parsing and dumping again gives the compact text with keys in the order id, name, query,
    // sortOrder.
    EXPECT_EQ(r.json, Json::parse(R"({"id":")" + id + R"(","name":"会議","query":)" + Json(query).dump() +
                                  R"(,"sortOrder":0})")
                          .dump());
    // There are no spaces from the sortOrder key onward, so the reply is compact past the query
    // string.
    EXPECT_EQ(r.json.find(' ', r.json.find("\"sortOrder\"")), std::string::npos);
    Json list = ok("smart_filters_list");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], created);
}

TEST_F(SmartFilterTest, RenameAndDeleteReplyNullOrTheRefusal) {
    const std::string a = ok("smart_filter_create", {{"name", "Alpha"}, {"query", "{}"}})["id"];
    ok("smart_filter_create", {{"name", "Beta"}, {"query", "[]"}});
    // rfind(prefix, 0) == 0 is a starts-with check. "[]" was accepted for Beta, but "[1]" is
    // refused.
    EXPECT_EQ(refused("smart_filter_create", {{"name", "PHOTOS"}, {"query", "[1]"}}).rfind("フィルタ条件が不正です: ", 0),
              0u);

    // Changing only the case of its own name is allowed and replies null.
    EXPECT_TRUE(ok("smart_filter_rename", {{"id", a}, {"name", " ALPHA "}}).is_null());
    EXPECT_EQ(ok("smart_filters_list")[0]["name"], "ALPHA");
    // "beta" clashes with the existing "Beta", so names are compared without case.
    EXPECT_EQ(refused("smart_filter_rename", {{"id", a}, {"name", "beta"}}), "同名のスマートフィルタがあります: beta");
    // An unknown id replies null, not a refusal. Delete does the same below.
    EXPECT_TRUE(ok("smart_filter_rename", {{"id", "ghost"}, {"name", "free"}}).is_null());

    EXPECT_TRUE(ok("smart_filter_delete", {{"id", a}}).is_null());
    EXPECT_EQ(ok("smart_filters_list").size(), 1u);
    EXPECT_TRUE(ok("smart_filter_delete", {{"id", "ghost"}}).is_null());
}

}  // namespace
}  // namespace tamsorel::testing
