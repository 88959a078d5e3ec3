// Smart filters: names, the stored query text, and the list order.

#include "library_builder.h"
#include "open_library_test.h"

namespace tamsorel::testing {
namespace {

using SmartFilterTest = OpenLibraryTest;

TEST_F(SmartFilterTest, CreateStoresTheQueryExactlyAsSent) {
    EXPECT_EQ(ok("smart_filters_list"), Json::array());
    const std::string query = "  {\"text\":\"会議\", \"unknown\": [1, {\"x\": null}]}\n";
    Reply r = h.call("smart_filter_create", Json{{"name", "\u3000 会議 "}, {"query", query}}.dump());
    ASSERT_TRUE(r.ok) << r.json;
    Json created = Json::parse(r.json);
    const std::string id = created["id"];
    EXPECT_EQ(id.size(), 26u);
    EXPECT_EQ(r.json, Json::parse(R"({"id":")" + id + R"(","name":"会議","query":)" + Json(query).dump() +
                                  R"(,"sortOrder":0})")
                          .dump());
    EXPECT_EQ(r.json.find(' ', r.json.find("\"sortOrder\"")), std::string::npos);
    Json list = ok("smart_filters_list");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], created);

    EXPECT_EQ(ok("smart_filter_create", {{"name", "空"}, {"query", "{}"}})["query"], "{}");
    const std::string array_form = R"([null,[],"or",false,["image"]])";
    EXPECT_EQ(ok("smart_filter_create", {{"name", "配列"}, {"query", array_form}})["query"], array_form);
}

TEST_F(SmartFilterTest, ChecksComeInOrderNameQueryDuplicate) {
    ok("smart_filter_create", {{"name", "Photos"}, {"query", "{}"}});

    // A blank name is refused before the query is looked at.
    EXPECT_EQ(refused("smart_filter_create", {{"name", "\u3000"}, {"query", "not json"}}),
              "スマートフィルタ名を入力してください");
    // A bad query is refused before the name is looked up.
    const std::string prefix = "フィルタ条件が不正です: ";
    for (const char* bad : {"", "   ", "{} x", R"({"text":"a","text":"b"})", R"({"tagMode":"xor"})", "null",
                            R"({"kinds":["photo"]})", "[1]"}) {
        const std::string message = refused("smart_filter_create", {{"name", "PHOTOS"}, {"query", bad}});
        EXPECT_EQ(message.rfind(prefix, 0), 0u) << bad << " -> " << message;
        EXPECT_GT(message.size(), prefix.size()) << bad;
        EXPECT_NE(message.find(" at line "), std::string::npos) << bad << " -> " << message;
    }
    EXPECT_EQ(refused("smart_filter_create", {{"name", " PHOTOS "}, {"query", "{}"}}),
              "同名のスマートフィルタがあります: PHOTOS");
    // Full-width letters are other letters.
    ok("smart_filter_create", {{"name", "ＰＨＯＴＯＳ"}, {"query", "{}"}});
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM smart_filters"), 2);
}

TEST_F(SmartFilterTest, RenameAndDelete) {
    const std::string a = ok("smart_filter_create", {{"name", "Alpha"}, {"query", "{}"}})["id"];
    const std::string b = ok("smart_filter_create", {{"name", "Beta"}, {"query", "[]"}})["id"];

    EXPECT_TRUE(ok("smart_filter_rename", {{"id", a}, {"name", "Alpha"}}).is_null());
    EXPECT_TRUE(ok("smart_filter_rename", {{"id", a}, {"name", " ALPHA "}}).is_null());
    EXPECT_EQ(refused("smart_filter_rename", {{"id", a}, {"name", "beta"}}), "同名のスマートフィルタがあります: beta");
    EXPECT_EQ(refused("smart_filter_rename", {{"id", a}, {"name", " "}}), "スマートフィルタ名を入力してください");
    EXPECT_TRUE(ok("smart_filter_rename", {{"id", "ghost"}, {"name", "free"}}).is_null());
    EXPECT_TRUE(ok("smart_filter_delete", {{"id", "ghost"}}).is_null());

    Json list = ok("smart_filters_list");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["name"], "ALPHA");
    EXPECT_EQ(list[1]["id"], b);

    EXPECT_TRUE(ok("smart_filter_delete", {{"id", a}}).is_null());
    list = ok("smart_filters_list");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], b);
}

TEST_F(SmartFilterTest, ListComesInCreationOrder) {
    std::vector<std::string> ids;
    for (const char* name : {"c", "a", "b"}) ids.push_back(ok("smart_filter_create", {{"name", name}, {"query", "{}"}})["id"]);
    // Distinct creation times, newest first in the table: the list still follows them.
    run_sql(library(), "UPDATE smart_filters SET created_at = 30 WHERE id = ?1", {ids[0]});
    run_sql(library(), "UPDATE smart_filters SET created_at = 10 WHERE id = ?1", {ids[1]});
    run_sql(library(), "UPDATE smart_filters SET created_at = 20 WHERE id = ?1", {ids[2]});
    Json list = ok("smart_filters_list");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["id"], ids[1]);
    EXPECT_EQ(list[1]["id"], ids[2]);
    EXPECT_EQ(list[2]["id"], ids[0]);
}

}  // namespace
}  // namespace tamsorel::testing
