// The tag group commands: their arguments and replies.

#include "library_builder.h"
#include "open_library_test.h"

namespace tamsorel::testing {
namespace {

// Fixture for the tag group commands; group() turns the list reply into a lookup by id.
class TagGroupTest : public OpenLibraryTest {
protected:
    // Scans the tag_groups_list reply each call and returns a null Json when no group has the id,
    // so tests can check a deletion with is_null().
    Json group(const std::string& id) {
        for (const auto& g : ok("tag_groups_list")) {
            if (g["id"] == id) return g;
        }
        return nullptr;
    }
};

// The group rules are the tag service's (tests/core/services); here, what the commands take
// and what they reply.

TEST_F(TagGroupTest, CreateAndListReplyWithTheGroupInKeyOrder) {
    EXPECT_EQ(ok("tag_groups_list"), Json::array());
    Reply r = h.call("tag_group_create", R"({"name":" 仕事\u3000"})");
    ASSERT_TRUE(r.ok) << r.json;
    Json work = Json::parse(r.json);
    const std::string id = work["id"];
    EXPECT_EQ(r.json, R"({"id":")" + id + R"(","name":"仕事","color":null,"sortOrder":0})");
    EXPECT_EQ(ok("tag_groups_list"), Json::array({work}));
    // Creating an existing name replies with the same group, same id, not a second one.
    EXPECT_EQ(ok("tag_group_create", {{"name", "仕事"}}), work);
    EXPECT_EQ(refused("tag_group_create", {{"name", "\u3000 "}}), "グループ名を入力してください");
}

TEST_F(TagGroupTest, RenameAndDeleteReplyNullOrTheRefusal) {
    const std::string a = ok("tag_group_create", {{"name", "Alpha"}})["id"];
    ok("tag_group_create", {{"name", "Beta"}});

    EXPECT_TRUE(ok("tag_group_rename", {{"id", a}, {"name", "ALPHA"}}).is_null());
    EXPECT_EQ(group(a)["name"], "ALPHA");
    // "beta" clashes with "Beta", so the name check ignores case, while "ALPHA" for Alpha itself
    // is allowed.
    EXPECT_EQ(refused("tag_group_rename", {{"id", a}, {"name", "beta"}}), "グループ「Beta」は既に存在します");
    EXPECT_EQ(refused("tag_group_rename", {{"id", "ghost"}, {"name", "free"}}), "グループが見つかりません: ghost");

    EXPECT_TRUE(ok("tag_group_delete", {{"id", a}}).is_null());
    EXPECT_TRUE(group(a).is_null());
    // An unknown id is refused by rename but not by delete, which replies null.
    EXPECT_TRUE(ok("tag_group_delete", {{"id", "ghost"}}).is_null());
}

TEST_F(TagGroupTest, SetColourTakesAnAbsentOrNullColourAsNone) {
    const std::string g = ok("tag_group_create", {{"name", "g"}})["id"];
    EXPECT_TRUE(ok("tag_group_set_color", {{"id", g}, {"color", "#a1B2c3"}}).is_null());
    EXPECT_EQ(group(g)["color"], "#a1B2c3");
    // A six-digit colour is kept in its mixed case; the three-digit short form is refused.
    EXPECT_EQ(refused("tag_group_set_color", {{"id", g}, {"color", "#abc"}}),
              "色は #RRGGBB 形式で指定してください: #abc");
    EXPECT_EQ(refused("tag_group_set_color", {{"id", "ghost"}}), "グループが見つかりません: ghost");
    EXPECT_TRUE(ok("tag_group_set_color", {{"id", g}, {"color", nullptr}}).is_null());
    EXPECT_TRUE(group(g)["color"].is_null());
    // A colour is set first so that clearing it by leaving the key out can be seen.
    ok("tag_group_set_color", {{"id", g}, {"color", "#000000"}});
    EXPECT_TRUE(ok("tag_group_set_color", {{"id", g}}).is_null());  // absent is null
    EXPECT_TRUE(group(g)["color"].is_null());
}

}  // namespace
}  // namespace tamsorel::testing
