// Tag groups: names, colours, and what deleting a group leaves behind.

#include "library_builder.h"
#include "open_library_test.h"

namespace tamsorel::testing {
namespace {

class TagGroupTest : public OpenLibraryTest {
protected:
    Json group(const std::string& id) {
        for (const auto& g : ok("tag_groups_list")) {
            if (g["id"] == id) return g;
        }
        return nullptr;
    }
};

TEST_F(TagGroupTest, CreateListAndNames) {
    EXPECT_EQ(ok("tag_groups_list"), Json::array());
    Reply r = h.call("tag_group_create", R"({"name":" 仕事\u3000"})");
    ASSERT_TRUE(r.ok) << r.json;
    Json work = Json::parse(r.json);
    const std::string id = work["id"];
    EXPECT_EQ(r.json, R"({"id":")" + id + R"(","name":"仕事","color":null,"sortOrder":0})");

    const std::string b = ok("tag_group_create", {{"name", "beta"}})["id"];
    ok("tag_group_set_color", {{"id", b}, {"color", "#A1b2C3"}});
    Json again = ok("tag_group_create", {{"name", "BETA"}});
    EXPECT_EQ(again["id"], b);
    EXPECT_EQ(again["name"], "beta");
    EXPECT_EQ(again["color"], "#A1b2C3");
    ok("tag_group_create", {{"name", "Alpha"}});
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM tag_groups"), 3);

    std::vector<std::string> names;
    for (const auto& g : ok("tag_groups_list")) names.push_back(g["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "仕事"}));

    EXPECT_EQ(refused("tag_group_create", {{"name", "\u3000 "}}), "グループ名を入力してください");
}

TEST_F(TagGroupTest, RenameChecksTheNameBeforeTheId) {
    const std::string a = ok("tag_group_create", {{"name", "Alpha"}})["id"];
    ok("tag_group_create", {{"name", "Beta"}});

    EXPECT_TRUE(ok("tag_group_rename", {{"id", a}, {"name", "ALPHA"}}).is_null());
    EXPECT_EQ(group(a)["name"], "ALPHA");
    EXPECT_EQ(refused("tag_group_rename", {{"id", a}, {"name", "beta"}}), "グループ「Beta」は既に存在します");
    EXPECT_EQ(refused("tag_group_rename", {{"id", "ghost"}, {"name", "beta"}}), "グループ「Beta」は既に存在します");
    EXPECT_EQ(refused("tag_group_rename", {{"id", "ghost"}, {"name", "free"}}), "グループが見つかりません: ghost");
    EXPECT_EQ(refused("tag_group_rename", {{"id", a}, {"name", ""}}), "グループ名を入力してください");
}

TEST_F(TagGroupTest, DeletingAGroupKeepsItsTags) {
    const std::string g = ok("tag_group_create", {{"name", "g"}})["id"];
    const std::string t = create_tag("t");
    const auto item = add_item(library(), {.file_name = "i.txt"}).id;
    add_tags({item}, {t});
    ok("tag_set_group", {{"id", t}, {"groupId", g}});

    EXPECT_TRUE(ok("tag_group_delete", {{"id", g}}).is_null());
    EXPECT_EQ(ok("tag_groups_list"), Json::array());
    EXPECT_TRUE(listed_tag(t)["groupId"].is_null());
    EXPECT_EQ(listed_tag(t)["itemCount"], 1);
    EXPECT_TRUE(ok("tag_group_delete", {{"id", "ghost"}}).is_null());
}

TEST_F(TagGroupTest, ColoursAreCheckedFirstAndStoredAsGiven) {
    const std::string g = ok("tag_group_create", {{"name", "g"}})["id"];
    for (const char* good : {"#a1B2c3", "#000000", "#FFFFFF"}) {
        EXPECT_TRUE(ok("tag_group_set_color", {{"id", g}, {"color", good}}).is_null());
        EXPECT_EQ(group(g)["color"], good);
    }
    for (const char* bad : {"#abc", "", " #a1b2c3", "#a1b2c3 ", "a1b2c3f", "#a1b2cg", "#１２３４５６", "#a1b2c3d"}) {
        EXPECT_EQ(refused("tag_group_set_color", {{"id", g}, {"color", bad}}),
                  std::string("色は #RRGGBB 形式で指定してください: ") + bad)
            << bad;
        EXPECT_EQ(group(g)["color"], "#FFFFFF");
    }
    // The colour is tested before the id.
    EXPECT_EQ(refused("tag_group_set_color", {{"id", "ghost"}, {"color", "red"}}),
              "色は #RRGGBB 形式で指定してください: red");
    EXPECT_EQ(refused("tag_group_set_color", {{"id", "ghost"}, {"color", "#123456"}}),
              "グループが見つかりません: ghost");
    EXPECT_EQ(refused("tag_group_set_color", {{"id", "ghost"}}), "グループが見つかりません: ghost");
    EXPECT_TRUE(ok("tag_group_set_color", {{"id", g}, {"color", nullptr}}).is_null());
    EXPECT_TRUE(group(g)["color"].is_null());
}

}  // namespace
}  // namespace tamsorel::testing
