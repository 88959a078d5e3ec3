// Tags and item tagging through the dispatcher.

#include "library_builder.h"
#include "open_library_test.h"

#include "services/tag_service.h"
#include "util/clock.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace tamsorel::testing {
namespace {

using TagCommandsTest = OpenLibraryTest;

// n untagged items "item 0.txt", "item 1.txt", ... to put in with add_items.
std::vector<ItemSpec> numbered_items(int n) {
    std::vector<ItemSpec> specs(static_cast<std::size_t>(n));
    for (std::size_t i = 0; i < specs.size(); ++i) specs[i].file_name = "item " + std::to_string(i) + ".txt";
    return specs;
}

std::vector<std::string> ids_of_items(const std::vector<Item>& items) {
    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item.id);
    return ids;
}

TEST_F(TagCommandsTest, CreateTrimsAndReusesNamesDifferingOnlyInAsciiCase) {
    EXPECT_EQ(ok("tags_list"), Json::array());

    const int64_t before = now_unix_seconds();
    Reply r = h.call("tag_create", R"({"name":"\u3000 Photo \t"})");
    ASSERT_TRUE(r.ok) << r.json;
    Json photo = Json::parse(r.json);
    // Key order, nulls written, compact.
    const std::string id = photo["id"];
    EXPECT_EQ(id.size(), 26u);
    EXPECT_EQ(r.json, R"({"id":")" + id + R"(","name":"Photo","groupId":null,"sortOrder":0,"lastUsedAt":)" +
                          std::to_string(photo["lastUsedAt"].get<int64_t>()) + "}");
    EXPECT_GE(photo["lastUsedAt"].get<int64_t>(), before);
    EXPECT_LE(photo["lastUsedAt"].get<int64_t>(), now_unix_seconds());
    EXPECT_EQ(std::count_if(id.begin(), id.end(), [](char c) { return c >= 'A' && c <= 'Z'; }), 0);

    run_sql(library(), "UPDATE tags SET last_used_at = 7");
    Json again = ok("tag_create", {{"name", "photo"}});
    EXPECT_EQ(again["id"], id);
    EXPECT_EQ(again["name"], "Photo");
    EXPECT_EQ(again["lastUsedAt"], 7);
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM tags"), 1);

    // Letters other than ASCII compare exactly: full-width and accented names are new tags.
    EXPECT_NE(ok("tag_create", {{"name", "ＰＨＯＴＯ"}})["id"], id);
    EXPECT_NE(ok("tag_create", {{"name", "Ｐｈｏｔｏ"}})["id"], ok("tag_create", {{"name", "ＰＨＯＴＯ"}})["id"]);
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM tags"), 3);

    for (const char* blank : {"", "   ", "\u3000\u3000", "\t\n\u00a0\u2003"}) {
        EXPECT_EQ(refused("tag_create", {{"name", blank}}), "タグ名を入力してください") << blank;
    }
    EXPECT_EQ(ok("tag_create", {{"name", "旅 行"}})["name"], "旅 行");  // inner blanks stay
}

TEST_F(TagCommandsTest, ListCountsLiveItemsAndSortsByNameIgnoringAsciiCase) {
    const auto live = add_item(library(), {.file_name = "live.txt"}).id;
    const auto gone = add_item(library(), {.file_name = "gone.txt", .trashed_at = 1}).id;
    const auto b = create_tag("banana"), a = create_tag("Apple"), c = create_tag("cherry"), z = create_tag("Zebra");
    add_tags({live, gone}, {a});
    add_tags({gone}, {b});

    Json list = ok("tags_list");
    std::vector<std::string> names;
    for (const auto& t : list) names.push_back(t["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"Apple", "banana", "cherry", "Zebra"}));
    EXPECT_EQ(listed_tag(a)["itemCount"], 1);
    EXPECT_EQ(listed_tag(b)["itemCount"], 0);  // only a trashed item
    EXPECT_EQ(listed_tag(c)["itemCount"], 0);
    EXPECT_EQ(list[0].size(), 6u);
    EXPECT_EQ(list[0].begin().key(), "id");
    EXPECT_EQ((--list[0].end()).key(), "itemCount");
    (void)z;
}

TEST_F(TagCommandsTest, RenameChecksTheNameBeforeTheId) {
    const auto photo = create_tag("Photo"), travel = create_tag("travel");

    EXPECT_TRUE(ok("tag_rename", {{"id", photo}, {"name", " PHOTO "}}).is_null());
    EXPECT_EQ(listed_tag(photo)["name"], "PHOTO");
    EXPECT_EQ(refused("tag_rename", {{"id", photo}, {"name", "Travel"}}), "タグ「travel」は既に存在します");
    EXPECT_EQ(refused("tag_rename", {{"id", "nope"}, {"name", "TRAVEL"}}), "タグ「travel」は既に存在します");
    EXPECT_EQ(refused("tag_rename", {{"id", "Nope 1"}, {"name", "free"}}), "タグが見つかりません: Nope 1");
    EXPECT_EQ(refused("tag_rename", {{"id", photo}, {"name", "\u3000"}}), "タグ名を入力してください");
    EXPECT_EQ(listed_tag(photo)["name"], "PHOTO");
    EXPECT_EQ(listed_tag(travel)["name"], "travel");
}

TEST_F(TagCommandsTest, DeleteAndMergeChangeTheCounts) {
    const auto items = ids_of_items(add_items(library(), numbered_items(4)));
    const auto from = create_tag("from"), into = create_tag("into");
    add_tags({items[0], items[1]}, {from});
    add_tags({items[1], items[2]}, {into});

    EXPECT_EQ(refused("tag_merge", {{"from", "x"}, {"into", "x"}}), "同じタグへは統合できません");
    EXPECT_EQ(refused("tag_merge", {{"from", from}, {"into", "missing"}}), "統合先のタグがありません");
    EXPECT_EQ(refused("tag_merge", {{"from", "missing"}, {"into", into}}), "統合元のタグがありません");
    EXPECT_EQ(listed_tag(from)["itemCount"], 2);
    EXPECT_EQ(listed_tag(into)["itemCount"], 2);

    run_sql(library(), "UPDATE tags SET last_used_at = 5, group_id = NULL");
    EXPECT_TRUE(ok("tag_merge", {{"from", from}, {"into", into}}).is_null());
    EXPECT_TRUE(listed_tag(from).is_null());
    Json merged = listed_tag(into);
    EXPECT_EQ(merged["itemCount"], 3);  // the union, items[1] once
    EXPECT_EQ(merged["lastUsedAt"], 5);
    EXPECT_EQ(merged["name"], "into");
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM item_tags WHERE item_id = ?1", {items[1]}), 1);

    EXPECT_TRUE(ok("tag_delete", {{"id", into}}).is_null());
    EXPECT_EQ(ok("tags_list"), Json::array());
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM item_tags"), 0);
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM items"), 4);  // the items stay
    EXPECT_TRUE(ok("tag_delete", {{"id", "never existed"}}).is_null());
}

TEST_F(TagCommandsTest, SetGroup) {
    const auto t = create_tag("t");
    const std::string g = ok("tag_group_create", {{"name", "g"}})["id"];

    EXPECT_TRUE(ok("tag_set_group", {{"id", t}, {"groupId", g}}).is_null());
    EXPECT_EQ(listed_tag(t)["groupId"], g);
    EXPECT_EQ(refused("tag_set_group", {{"id", t}, {"groupId", "none"}}), "グループがありません");
    EXPECT_EQ(listed_tag(t)["groupId"], g);
    EXPECT_EQ(refused("tag_set_group", {{"id", "ghost"}, {"groupId", g}}), "タグが見つかりません: ghost");
    EXPECT_EQ(refused("tag_set_group", {{"id", "ghost"}}), "タグが見つかりません: ghost");
    EXPECT_TRUE(ok("tag_set_group", {{"id", t}, {"groupId", nullptr}}).is_null());
    EXPECT_TRUE(listed_tag(t)["groupId"].is_null());
    ok("tag_set_group", {{"id", t}, {"groupId", g}});
    EXPECT_TRUE(ok("tag_set_group", {{"id", t}}).is_null());  // absent is null
    EXPECT_TRUE(listed_tag(t)["groupId"].is_null());
}

TEST_F(TagCommandsTest, AddingTagsIsAllOrNothingAndRefreshesLastUse) {
    const auto live = add_item(library(), {.file_name = "live.txt"}).id;
    const auto trashed = add_item(library(), {.file_name = "trashed.txt", .trashed_at = 1}).id;
    const auto a = create_tag("a"), b = create_tag("b");
    run_sql(library(), "UPDATE tags SET last_used_at = 1");

    add_tags({live, trashed}, {a, b});
    add_tags({live, trashed}, {a, b});  // again: no second row
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM item_tags"), 4);
    EXPECT_GT(listed_tag(a)["lastUsedAt"].get<int64_t>(), 1);

    run_sql(library(), "UPDATE tags SET last_used_at = 1");
    add_tags({}, {b});  // only the time moves
    EXPECT_EQ(listed_tag(a)["lastUsedAt"], 1);
    EXPECT_GT(listed_tag(b)["lastUsedAt"].get<int64_t>(), 1);

    run_sql(library(), "UPDATE tags SET last_used_at = 1");
    const auto fresh = add_item(library(), {.file_name = "fresh.txt"}).id;
    EXPECT_EQ(err("items_add_tags", {{"itemIds", {fresh, "ghost"}}, {"tagIds", {a}}})["code"], "db");
    EXPECT_EQ(err("items_add_tags", {{"itemIds", {fresh}}, {"tagIds", {a, "ghost"}}})["code"], "db");
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM item_tags WHERE item_id = ?1", {fresh}), 0);
    EXPECT_EQ(listed_tag(a)["lastUsedAt"], 1);

    EXPECT_TRUE(ok("items_remove_tags", {{"itemIds", {live, "ghost"}}, {"tagIds", {a, "nothing"}}}).is_null());
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM item_tags WHERE item_id = ?1", {live}), 1);
    EXPECT_EQ(listed_tag(a)["lastUsedAt"], 1);  // removing does not count as use
}

TEST_F(TagCommandsTest, UsageOfASelection) {
    const auto items = ids_of_items(add_items(library(), numbered_items(3)));
    const auto a = create_tag("a"), b = create_tag("b");
    add_tags({items[0], items[1]}, {a});
    add_tags({items[2]}, {b});

    EXPECT_EQ(ok("items_tags", {{"itemIds", Json::array()}}), Json::array());
    Json usage = ok("items_tags", {{"itemIds", {items[0], items[1], items[1], items[2], "ghost"}}});
    std::map<std::string, int64_t> by_tag;
    for (const auto& u : usage) {
        EXPECT_EQ(u.begin().key(), "tagId");
        by_tag[u["tagId"]] = u["count"];
    }
    EXPECT_EQ(by_tag, (std::map<std::string, int64_t>{{a, 2}, {b, 1}}));
    Json only_first = ok("items_tags", {{"itemIds", {items[0]}}});
    ASSERT_EQ(only_first.size(), 1u);
    EXPECT_EQ(only_first[0]["tagId"], a);
}

TEST_F(TagCommandsTest, LongSelectionsWork) {
    const auto items = ids_of_items(add_items(library(), numbered_items(40'000)));
    const auto t = create_tag("大量");
    add_tags(items, {t});
    EXPECT_EQ(listed_tag(t)["itemCount"], 40'000);
    Json usage = ok("items_tags", {{"itemIds", items}});
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_EQ(usage[0]["count"], 40'000);
    ok("items_remove_tags", {{"itemIds", items}, {"tagIds", {t}}});
    EXPECT_EQ(listed_tag(t)["itemCount"], 0);
}

TEST_F(TagCommandsTest, TheSharedOperationsWorkOnABareLibrary) {
    // As the import and the migration tool call them: no AppState, no dispatcher.
    const auto item = add_item(library(), {.file_name = "x.txt"}).id;
    auto tag = get_or_create_tag(library(), "  新規  ");
    ASSERT_TRUE(tag.ok()) << tag.error().message();
    EXPECT_EQ(tag->name, "新規");
    EXPECT_FALSE(tag->group_id.has_value());
    EXPECT_EQ(tag->sort_order, 0);
    auto same = get_or_create_tag(library(), "新規");
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(*same, *tag);
    auto empty = get_or_create_tag(library(), "\u3000");
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error().message(), "タグ名を入力してください");

    EXPECT_TRUE(add_tags_to_items(library(), {item}, {tag->id, tag->id}).ok());
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM item_tags"), 1);
    auto bad = add_tags_to_items(library(), {item, "ghost"}, {tag->id});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind(), ErrorKind::Db);
}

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
