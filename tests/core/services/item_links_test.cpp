// Directed links between items: their order, what a link may join, and what stays listed.

#include "service_test.h"

#include "services/item_links.h"
#include "services/item_service.h"

#include <string>
#include <tuple>
#include <vector>

namespace tamsorel::testing {
namespace {

class ItemLinksTest : public ServiceTest {
protected:
    // Adds an item with fixed content and returns only its id.
    std::string stored(const std::string& name) { return add_item(library(), {.file_name = name, .content = "data"}).id; }
    // Counts every link row in either direction.
    int64_t links() { return count_rows(library(), "SELECT COUNT(*) FROM item_links"); }
};

// Reduces views to their item ids while keeping their order.
std::vector<std::string> view_ids(const std::vector<ItemView>& views) {
    std::vector<std::string> ids;
    for (const auto& v : views) ids.push_back(v.item.id);
    return ids;
}

TEST_F(ItemLinksTest, LinksAndBacklinksInLinkOrderWithTagsAndThumbnails) {
    const auto a = stored("a.png"), b = stored("b.png"), c = stored("c.png"), d = stored("d.png");
    const auto t1 = add_tag(library(), "タグ").id;
    tag_items(library(), {b}, {t1});
    write_file(thumb(b), "webp");
    // Link times set directly, so the order does not depend on the clock.
    for (const auto& [from, to, at] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {a, c, "20"}, {a, b, "10"}, {d, a, "5"}, {b, a, "7"}}) {
        // Links from a run c at 20 and b at 10, so they list as b then c. Links to a run d at 5
        // and b at 7, so they list as d then b: each list is ordered by link time.
        run_sql(library(), "INSERT INTO item_links (from_id, to_id, created_at) VALUES (?1, ?2, ?3)", {from, to, at});
    }

    const ItemLinks found = ok_value(item_links(library(), a));
    EXPECT_EQ(view_ids(found.links), (std::vector<std::string>{b, c}));
    EXPECT_EQ(view_ids(found.backlinks), (std::vector<std::string>{d, b}));
    // B stands in both lists, each time with its tags and thumbnail.
    for (const ItemView& view : {found.links[0], found.backlinks[1]}) {
        EXPECT_EQ(view.tag_ids, std::vector<std::string>{t1});
        EXPECT_EQ(view.thumb_path, thumb(b).string());
    }
    // c has neither tags nor a thumbnail file, so both stay empty.
    EXPECT_TRUE(found.links[1].tag_ids.empty());
    EXPECT_FALSE(found.links[1].thumb_path.has_value());
}

TEST_F(ItemLinksTest, UnknownIdOrNoLinksGiveTwoEmptyLists) {
    const auto a = stored("a.png");
    // An unknown id is not an error; it simply has no links.
    for (const std::string& id : {a, std::string("nope")}) {
        const ItemLinks found = ok_value(item_links(library(), id));
        EXPECT_TRUE(found.links.empty()) << id;
        EXPECT_TRUE(found.backlinks.empty()) << id;
    }
}

TEST_F(ItemLinksTest, AddIsDirectedIdempotentAndKeepsTheFirstTime) {
    const auto a = stored("a.png"), b = stored("b.png");
    expect_ok(add_link(library(), a, b));
    // Every existing link gets created_at 3, so a re-add that rewrote the time would show.
    run_sql(library(), "UPDATE item_links SET created_at = 3");
    expect_ok(add_link(library(), a, b));
    EXPECT_EQ(links(), 1);
    // count_rows reads the single selected value here, the stored created_at.
    EXPECT_EQ(count_rows(library(), "SELECT created_at FROM item_links"), 3);

    // The reverse direction is a separate link.
    expect_ok(add_link(library(), b, a));
    EXPECT_EQ(links(), 2);

    // Only the link in the given direction goes; removing it again is no error.
    expect_ok(remove_link(library(), a, b));
    // The b to a link is still there.
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM item_links WHERE from_id = ?1", {b}), 1);
    EXPECT_EQ(links(), 1);
    // Removing a link that no longer exists still succeeds.
    expect_ok(remove_link(library(), a, b));
}

TEST_F(ItemLinksTest, SelfLinkIsRefusedBeforeAnyLookupThenFromThenTo) {
    const auto a = stored("a.png");
    struct Case {
        std::string from;
        std::string to;
        std::string message;
    };
    // The self-link check runs first, so even two unknown equal ids get the self-link message.
    // After that the source is looked up before the target, so x1 is named and x2 is not.
    const std::vector<Case> cases = {
        {a, a, "自分自身へはリンクできません"},
        {"nope", "nope", "自分自身へはリンクできません"},  // before the lookup
        {"x1", "x2", "アイテムが見つかりません: x1"},
        {a, "x2", "アイテムが見つかりません: x2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refused(add_link(library(), c.from, c.to)), c.message) << c.from << " -> " << c.to;
    }
    EXPECT_EQ(links(), 0);
}

TEST_F(ItemLinksTest, SelectionLinksSkipTheTargetItselfAndUnknownSources) {
    const auto a = stored("a.png"), t = stored("t.png"), b = stored("b.png");
    // t is skipped as a link to itself and nope as unknown, leaving a to t and b to t.
    expect_ok(add_links_to(library(), {a, t, "nope", b}, t));
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM item_links WHERE to_id = ?1", {t}), 2);
    // The whole selection shares one link time.
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(DISTINCT created_at) FROM item_links"), 1);

    // An empty selection with an existing target is a no-op.
    expect_ok(add_links_to(library(), {}, t));
    // The target is checked even when the selection is empty.
    EXPECT_EQ(refused(add_links_to(library(), {}, "gone")), "アイテムが見つかりません: gone");
    EXPECT_EQ(refused(add_links_to(library(), {a}, "gone")), "アイテムが見つかりません: gone");
    // The refused calls added nothing.
    EXPECT_EQ(links(), 2);
}

TEST_F(ItemLinksTest, TrashedTargetsStayListedUntilDeleted) {
    const auto a = stored("a.png"), b = stored("b.png");
    expect_ok(add_link(library(), a, b));
    // A trashed target still appears among a's links, with its trash time set.
    expect_ok(trash_items(library(), {b}));
    const ItemLinks found = ok_value(item_links(library(), a));
    ASSERT_EQ(found.links.size(), 1u);
    EXPECT_TRUE(found.links[0].item.trashed_at.has_value());
    // Links to and from trashed items can still be made.
    expect_ok(add_link(library(), b, a));

    // Permanent deletion removes the links to and from b.
    expect_ok(delete_items_permanently(library(), {b}));
    const ItemLinks after = ok_value(item_links(library(), a));
    EXPECT_TRUE(after.links.empty());
    EXPECT_TRUE(after.backlinks.empty());
}

}  // namespace
}  // namespace tamsorel::testing
