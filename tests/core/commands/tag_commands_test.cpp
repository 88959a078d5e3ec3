// Tags and item tagging through the dispatcher.

#include "library_builder.h"
#include "open_library_test.h"

#include "services/tag_service.h"
#include "util/clock.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tamsorel::testing {
namespace {

using TagCommandsTest = OpenLibraryTest;

// n untagged items "item 0.txt", "item 1.txt", ... to put in with add_items.
std::vector<ItemSpec> numbered_items(int n) {
    // n is cast to size_t, and each spec gets only a file name.
    std::vector<ItemSpec> specs(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < specs.size(); ++i) specs[i].file_name = "item " + std::to_string(i) + ".txt";
    return specs;
}

// Ids come out in the order of the items passed in.
std::vector<std::string> ids_of_items(const std::vector<Item>& items) {
    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item.id);
    return ids;
}

// The rules behind these commands are the tag service's (tests/core/services); here, what the
// commands take and what they reply.

TEST_F(TagCommandsTest, CreateRepliesWithTheTagInKeyOrder) {
    EXPECT_EQ(ok("tags_list"), Json::array());

    // Taking the time before and after the call bounds lastUsedAt.
    const int64_t before = now_unix_seconds();
    // The raw JSON escapes U+3000, and together with the spaces and the tab it is all trimmed,
    // leaving "Photo".
    Reply r = h.call("tag_create", R"({"name":"\u3000 Photo \t"})");
    ASSERT_TRUE(r.ok) << r.json;
    Json photo = Json::parse(r.json);
    // Key order, nulls written, compact.
    const std::string id = photo["id"];
    EXPECT_EQ(id.size(), 26u);
    // The exact reply text is checked: key order, groupId written as null, sortOrder 0, and no
    // spaces.
    EXPECT_EQ(r.json, R"({"id":")" + id + R"(","name":"Photo","groupId":null,"sortOrder":0,"lastUsedAt":)" +
                          std::to_string(photo["lastUsedAt"].get<int64_t>()) + "}");
    EXPECT_GE(photo["lastUsedAt"].get<int64_t>(), before);
    EXPECT_LE(photo["lastUsedAt"].get<int64_t>(), now_unix_seconds());
    // The 26-character id holds no uppercase letters.
    EXPECT_EQ(std::count_if(id.begin(), id.end(), [](char c) { return c >= 'A' && c <= 'Z'; }), 0);

    // A reused tag is the same record.
    EXPECT_EQ(ok("tag_create", {{"name", "photo"}}), photo);
    // A name made only of U+3000 is empty once trimmed, so it is refused.
    EXPECT_EQ(refused("tag_create", {{"name", "\u3000"}}), "タグ名を入力してください");
}

TEST_F(TagCommandsTest, ListGivesEachTagWithItsCountLast) {
    const auto live = add_item(library(), {.file_name = "live.txt"}).id;
    const auto a = create_tag("Apple");
    create_tag("banana");
    add_tags({live}, {a});

    Json list = ok("tags_list");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["name"], "Apple");
    EXPECT_EQ(list[0]["itemCount"], 1);
    EXPECT_EQ(list[1]["itemCount"], 0);
    // Each entry has six keys, with id first and itemCount last.
    EXPECT_EQ(list[0].size(), 6u);
    EXPECT_EQ(list[0].begin().key(), "id");
    EXPECT_EQ((--list[0].end()).key(), "itemCount");
}

TEST_F(TagCommandsTest, RenameDeleteAndMergeReplyNullOrTheRefusal) {
    const auto photo = create_tag("Photo"), travel = create_tag("travel");
    // Changing only the case of its own name is allowed.
    EXPECT_TRUE(ok("tag_rename", {{"id", photo}, {"name", " PHOTO "}}).is_null());
    EXPECT_EQ(listed_tag(photo)["name"], "PHOTO");
    // "Travel" clashes with "travel" without regard to case. The message quotes the name as
    // stored.
    EXPECT_EQ(refused("tag_rename", {{"id", photo}, {"name", "Travel"}}), "タグ「travel」は既に存在します");

    // from equal to into is refused even for an id that does not exist.
    EXPECT_EQ(refused("tag_merge", {{"from", "x"}, {"into", "x"}}), "同じタグへは統合できません");
    EXPECT_TRUE(ok("tag_merge", {{"from", photo}, {"into", travel}}).is_null());
    // After the merge the from tag is no longer listed.
    EXPECT_TRUE(listed_tag(photo).is_null());

    EXPECT_TRUE(ok("tag_delete", {{"id", travel}}).is_null());
    EXPECT_EQ(ok("tags_list"), Json::array());
    // Deleting an unknown id replies null.
    EXPECT_TRUE(ok("tag_delete", {{"id", "never existed"}}).is_null());
}

TEST_F(TagCommandsTest, SetGroupTakesAnAbsentOrNullGroupAsNone) {
    const auto t = create_tag("t");
    const std::string g = ok("tag_group_create", {{"name", "g"}})["id"];

    EXPECT_TRUE(ok("tag_set_group", {{"id", t}, {"groupId", g}}).is_null());
    EXPECT_EQ(listed_tag(t)["groupId"], g);
    // An unknown group is refused, and so is an unknown tag, even when groupId is absent.
    EXPECT_EQ(refused("tag_set_group", {{"id", t}, {"groupId", "none"}}), "グループがありません");
    EXPECT_EQ(refused("tag_set_group", {{"id", "ghost"}}), "タグが見つかりません: ghost");
    // An explicit null and a missing groupId both clear the group.
    EXPECT_TRUE(ok("tag_set_group", {{"id", t}, {"groupId", nullptr}}).is_null());
    EXPECT_TRUE(listed_tag(t)["groupId"].is_null());
    ok("tag_set_group", {{"id", t}, {"groupId", g}});
    EXPECT_TRUE(ok("tag_set_group", {{"id", t}}).is_null());  // absent is null
    EXPECT_TRUE(listed_tag(t)["groupId"].is_null());
}

TEST_F(TagCommandsTest, AddingAndRemovingTagsReplyNullOrADatabaseError) {
    const auto item = add_item(library(), {.file_name = "i.txt"}).id;
    const auto a = create_tag("a");
    EXPECT_TRUE(ok("items_add_tags", {{"itemIds", {item}}, {"tagIds", {a}}}).is_null());
    EXPECT_EQ(listed_tag(a)["itemCount"], 1);
    // One unknown item id fails the whole add with code "db".
    EXPECT_EQ(err("items_add_tags", {{"itemIds", {item, "ghost"}}, {"tagIds", {a}}})["code"], "db");
    // Remove skips the unknown item and the unknown tag and still replies null.
    EXPECT_TRUE(ok("items_remove_tags", {{"itemIds", {item, "ghost"}}, {"tagIds", {a, "nothing"}}}).is_null());
    EXPECT_EQ(listed_tag(a)["itemCount"], 0);
}

TEST_F(TagCommandsTest, UsageOfASelection) {
    const auto items = ids_of_items(add_items(library(), numbered_items(2)));
    const auto a = create_tag("a");
    add_tags({items[0], items[1]}, {a});

    // An empty selection gives an empty array.
    EXPECT_EQ(ok("items_tags", {{"itemIds", Json::array()}}), Json::array());
    Json usage = ok("items_tags", {{"itemIds", {items[0], items[1], "ghost"}}});
    // "ghost" adds nothing, and count 2 is the two selected items carrying a.
    EXPECT_EQ(usage.dump(), R"([{"tagId":")" + a + R"(","count":2}])");
}

// Once the library is closed, each of the eighteen calls is refused with no_library_open. This
// includes args that would be invalid anyway (empty names, color "bad"), so the open-library check
// comes before any argument check.
TEST_F(TagCommandsTest, EveryCommandNeedsAnOpenLibrary) {
    close_library();
    const std::vector<std::pair<const char*, Json>> calls = {
        {"tags_list", Json::object()},
        {"tag_create", {{"name", "x"}}},
        {"tag_rename", {{"id", "x"}, {"name", "y"}}},
        {"tag_delete", {{"id", "x"}}},
        {"tag_merge", {{"from", "x"}, {"into", "x"}}},
        {"tag_set_group", {{"id", "x"}}},
        {"items_add_tags", {{"itemIds", Json::array()}, {"tagIds", Json::array()}}},
        {"items_remove_tags", {{"itemIds", Json::array()}, {"tagIds", Json::array()}}},
        {"items_tags", {{"itemIds", Json::array()}}},
        {"tag_groups_list", Json::object()},
        {"tag_group_create", {{"name", ""}}},
        {"tag_group_rename", {{"id", "x"}, {"name", "y"}}},
        {"tag_group_delete", {{"id", "x"}}},
        {"tag_group_set_color", {{"id", "x"}, {"color", "bad"}}},
        {"smart_filters_list", Json::object()},
        {"smart_filter_create", {{"name", ""}, {"query", ""}}},
        {"smart_filter_rename", {{"id", "x"}, {"name", "y"}}},
        {"smart_filter_delete", {{"id", "x"}}},
    };
    for (const auto& [name, args] : calls) {
        EXPECT_EQ(refused(name, args, "no_library_open"), "ライブラリが開かれていません") << name;
    }
}

}  // namespace
}  // namespace tamsorel::testing
