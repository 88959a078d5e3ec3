// The link commands: their arguments and replies.

#include "open_library_test.h"

namespace tamsorel::testing {
namespace {

using LinksTest = OpenLibraryTest;

// Gathers each view's "id" in reply order, so the tests below check the order of the lists as well
// as what is in them.
std::vector<std::string> view_ids(const Json& views) {
    std::vector<std::string> ids;
    for (const auto& v : views) ids.push_back(v["id"]);
    return ids;
}

// The link rules are the link service's (tests/core/services); here, what the commands take
// and what they reply.

TEST_F(LinksTest, LinksReplyWithBothListsOfItemViews) {
    Item a = add_item(library(), {.file_name = "a.png", .content = "data"});
    Item b = add_item(library(), {.file_name = "b.png", .content = "data"});
    Item c = add_item(library(), {.file_name = "c.png", .content = "data"});
    const auto t1 = create_tag("タグ");
    add_tags({b.id}, {t1});
    write_file(thumb(b.id), "webp");
    // Links are written straight into the table with created_at 10, 20 and 7: a→b, a→c and b→a.
    // This fixes the order the reply is expected to follow.
    run_sql(library(), "INSERT INTO item_links (from_id, to_id, created_at) VALUES (?1, ?2, 10)", {a.id, b.id});
    run_sql(library(), "INSERT INTO item_links (from_id, to_id, created_at) VALUES (?1, ?2, 20)", {a.id, c.id});
    run_sql(library(), "INSERT INTO item_links (from_id, to_id, created_at) VALUES (?1, ?2, 7)", {b.id, a.id});

    Json links = ok("item_links", {{"id", a.id}});
    ASSERT_TRUE(links.is_object());
    // With keys sorted alphabetically, "backlinks" would come first, so this checks that the reply
    // keeps "links" as its first key.
    EXPECT_EQ(links.begin().key(), "links");
    // The outgoing links come out as b then c, following created_at 10 then 20. The only backlink
    // is b, because b→a is the one link into a.
    EXPECT_EQ(view_ids(links["links"]), (std::vector<std::string>{b.id, c.id}));
    EXPECT_EQ(view_ids(links["backlinks"]), (std::vector<std::string>{b.id}));
    // b appears in both lists, and each of its views must carry the same tag, thumbnail path and
    // null trash time.
    for (const Json& view : {links["links"][0], links["backlinks"][0]}) {
        EXPECT_EQ(view["tagIds"], Json::array({t1}));
        EXPECT_EQ(view["thumbPath"], thumb(b.id).string());
        EXPECT_TRUE(view["trashedAt"].is_null());
    }
    // c has no tag and no thumbnail file, so its view gives an empty array and a null thumbPath.
    EXPECT_EQ(links["links"][1]["tagIds"], Json::array());
    EXPECT_EQ(links["links"][1]["thumbPath"], nullptr);
}

TEST_F(LinksTest, UnknownIdOrNoLinksGiveTwoEmptyLists) {
    Item a = add_item(library(), {.file_name = "a.png", .content = "data"});
    for (const std::string& id : {a.id, std::string("nope")}) {
        // Comparing the dump checks that an item with no links and an unknown id both reply with
        // both keys present and both arrays empty, in this key order.
        EXPECT_EQ(ok("item_links", {{"id", id}}).dump(), R"({"links":[],"backlinks":[]})");
    }
}

TEST_F(LinksTest, AddAndRemoveReplyNullOrTheRefusal) {
    Item a = add_item(library(), {.file_name = "a.png", .content = "data"});
    Item b = add_item(library(), {.file_name = "b.png", .content = "data"});
    // A successful add replies JSON null, and the row count confirms the link was stored.
    EXPECT_EQ(ok("item_link_add", {{"from", a.id}, {"to", b.id}}), Json(nullptr));
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM item_links WHERE from_id = ?1", {a.id}), 1);
    // Linking an item to itself is refused as invalid input.
    Json e = err("item_link_add", {{"from", a.id}, {"to", a.id}});
    EXPECT_EQ(e["code"], "invalid_input");
    EXPECT_EQ(e["message"], "自分自身へはリンクできません");
    EXPECT_EQ(err("item_link_add", {{"from", a.id}, {"to", "x2"}})["message"], "アイテムが見つかりません: x2");

    EXPECT_EQ(ok("item_link_remove", {{"from", a.id}, {"to", b.id}}), Json(nullptr));
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM item_links"), 0);
    // Removing a link that is already gone still replies null rather than refusing.
    EXPECT_EQ(ok("item_link_remove", {{"from", a.id}, {"to", b.id}}), Json(nullptr));
}

TEST_F(LinksTest, SelectionLinksReplyNullOrTheRefusal) {
    Item a = add_item(library(), {.file_name = "a.png", .content = "data"});
    Item t = add_item(library(), {.file_name = "t.png", .content = "data"});
    // An unknown id in fromIds is passed over without refusing the call, so only the a→t link is
    // stored.
    EXPECT_EQ(ok("items_link_add", {{"fromIds", {a.id, "nope"}}, {"to", t.id}}), Json(nullptr));
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM item_links WHERE to_id = ?1", {t.id}), 1);
    EXPECT_EQ(ok("items_link_add", {{"fromIds", Json::array()}, {"to", t.id}}), Json(nullptr));
    // With an empty fromIds, the call succeeds for an existing target but is refused for an
    // unknown one, so the target is checked even when there is nothing to link.
    Json e = err("items_link_add", {{"fromIds", Json::array()}, {"to", "gone"}});
    EXPECT_EQ(e["code"], "invalid_input");
    EXPECT_EQ(e["message"], "アイテムが見つかりません: gone");
}

TEST_F(LinksTest, TrashedTargetsAreListedWithTheirTrashTime) {
    Item a = add_item(library(), {.file_name = "a.png", .content = "data"});
    Item b = add_item(library(), {.file_name = "b.png", .content = "data"});
    ok("item_link_add", {{"from", a.id}, {"to", b.id}});
    ok("items_trash", {{"ids", {b.id}}});
    Json links = ok("item_links", {{"id", a.id}});
    ASSERT_EQ(links["links"].size(), 1u);
    // Trashing the target keeps the link, and the view then carries the trash time as an integer.
    EXPECT_TRUE(links["links"][0]["trashedAt"].is_number_integer());
}

}  // namespace
}  // namespace tamsorel::testing
