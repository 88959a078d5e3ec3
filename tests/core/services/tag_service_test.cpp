// The tag and tag group rules, called as the commands, the import and the migration tool call
// them: on a bare library.

#include "service_test.h"

#include "services/tag_service.h"
#include "util/clock.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tamsorel::testing {
namespace {

class TagServiceTest : public ServiceTest {
protected:
    std::string tag(std::string_view name) { return add_tag(library(), name).id; }
    std::string group_id(std::string_view name) { return ok_value(get_or_create_tag_group(library(), name)).id; }

    // The tag as listed with its count, nullopt when it is not listed.
    std::optional<TagWithCount> listed(const std::string& id) {
        for (auto& t : ok_value(tags_with_counts(library()))) {
            if (t.id == id) return t;
        }
        return std::nullopt;
    }
    std::optional<TagGroup> group(const std::string& id) {
        for (auto& g : ok_value(tag_groups(library()))) {
            if (g.id == id) return g;
        }
        return std::nullopt;
    }
    // Each rename of the table refused with its message.
    struct RenameCase {
        std::string id;
        std::string name;
        std::string message;
    };
    // A plain function pointer lets rename_tag and rename_tag_group, which share this signature,
    // use the same table check.
    void expect_refused(Status (*rename)(Library&, std::string_view, std::string_view),
                        const std::vector<RenameCase>& cases) {
        for (const auto& c : cases) {
            EXPECT_EQ(refused(rename(library(), c.id, c.name)), c.message) << c.id << " " << c.name;
        }
    }
    int64_t tag_rows() { return count_rows(library(), "SELECT COUNT(*) FROM tags"); }
    int64_t pairs_of(const std::string& item_id) {
        return count_rows(library(), "SELECT COUNT(*) FROM item_tags WHERE item_id = ?1", {item_id});
    }
};

// n untagged items "item 0.txt", "item 1.txt", ...; their ids.
std::vector<std::string> numbered_items(Library& library, int n) {
    std::vector<ItemSpec> specs(static_cast<std::size_t>(n));
    // Only file_name is set on each spec; every other field keeps its default, so the items are
    // untagged.
    for (std::size_t i = 0; i < specs.size(); ++i) specs[i].file_name = "item " + std::to_string(i) + ".txt";
    std::vector<std::string> ids;
    for (const auto& item : add_items(library, specs)) ids.push_back(item.id);
    return ids;
}

// Empty, ASCII spaces, ideographic spaces, and a mix of tab, newline, no-break space and em space.
// Each must count as blank for both tags and groups.
const std::vector<std::string> kBlankNames = {"", "   ", "\u3000\u3000", "\t\n\u00a0\u2003"};

TEST_F(TagServiceTest, CreateTrimsAndReusesNamesDifferingOnlyInAsciiCase) {
    // The creation time must fall between readings taken before and after the call.
    const int64_t before = now_unix_seconds();
    const Tag photo = ok_value(get_or_create_tag(library(), "\u3000 Photo \t"));
    EXPECT_EQ(photo.name, "Photo");
    EXPECT_FALSE(photo.group_id.has_value());
    EXPECT_EQ(photo.sort_order, 0);
    EXPECT_GE(photo.last_used_at, before);
    EXPECT_LE(photo.last_used_at, now_unix_seconds());

    // The stored tag comes back unchanged: its name as first typed, its last use not refreshed.
    run_sql(library(), "UPDATE tags SET last_used_at = 7");
    const Tag again = ok_value(get_or_create_tag(library(), "photo"));
    EXPECT_EQ(again.id, photo.id);
    EXPECT_EQ(again.name, "Photo");
    EXPECT_EQ(again.last_used_at, 7);
    EXPECT_EQ(tag_rows(), 1);

    // Letters other than ASCII compare exactly: full-width and accented names are new tags.
    const std::string wide_upper = tag("ＰＨＯＴＯ");
    EXPECT_NE(wide_upper, photo.id);
    EXPECT_NE(tag("Ｐｈｏｔｏ"), wide_upper);
    EXPECT_EQ(tag("ＰＨＯＴＯ"), wide_upper);
    EXPECT_EQ(tag_rows(), 3);

    // Each blank name is refused with the same message, and the row count stays at 3.
    for (const auto& blank : kBlankNames) {
        EXPECT_EQ(refused(get_or_create_tag(library(), blank)), "タグ名を入力してください") << blank;
    }
    EXPECT_EQ(tag_rows(), 3);
    EXPECT_EQ(add_tag(library(), "旅 行").name, "旅 行");  // inner blanks stay
}

TEST_F(TagServiceTest, ListCountsLiveItemsAndSortsByNameIgnoringAsciiCase) {
    const auto live = add_item(library(), {.file_name = "live.txt"}).id;
    // gone is trashed, so tag b, whose only item is gone, counts 0, and tag a counts only live.
    const auto gone = add_item(library(), {.file_name = "gone.txt", .trashed_at = 1}).id;
    const auto b = tag("banana"), a = tag("Apple"), c = tag("cherry");
    tag("Zebra");
    tag_items(library(), {live, gone}, {a});
    tag_items(library(), {gone}, {b});

    std::vector<std::string> names;
    for (const auto& t : ok_value(tags_with_counts(library()))) names.push_back(t.name);
    // Apple before banana and Zebra last shows the order ignores ASCII case; a plain byte order
    // would put Apple and Zebra first.
    EXPECT_EQ(names, (std::vector<std::string>{"Apple", "banana", "cherry", "Zebra"}));
    EXPECT_EQ(listed(a)->item_count, 1);
    EXPECT_EQ(listed(b)->item_count, 0);  // only a trashed item
    EXPECT_EQ(listed(c)->item_count, 0);
}

TEST_F(TagServiceTest, RenameChecksTheNameBeforeTheId) {
    const auto photo = tag("Photo"), travel = tag("travel");

    expect_ok(rename_tag(library(), photo, " PHOTO "));  // its own name in another case
    EXPECT_EQ(listed(photo)->name, "PHOTO");
    // An unknown id with a taken name gets the duplicate message, so the name is checked first.
    // The message quotes the stored spelling travel, not the typed one.
    expect_refused(rename_tag, {
                                   {photo, "Travel", "タグ「travel」は既に存在します"},
                                   {"nope", "TRAVEL", "タグ「travel」は既に存在します"},  // the name first
                                   {"Nope 1", "free", "タグが見つかりません: Nope 1"},
                                   {photo, "\u3000", "タグ名を入力してください"},
                               });
    // None of the refused renames changed either tag.
    EXPECT_EQ(listed(photo)->name, "PHOTO");
    EXPECT_EQ(listed(travel)->name, "travel");
}

TEST_F(TagServiceTest, DeleteAndMergeChangeTheCounts) {
    const auto items = numbered_items(library(), 4);
    const auto from = tag("from"), into = tag("into");
    tag_items(library(), {items[0], items[1]}, {from});
    tag_items(library(), {items[1], items[2]}, {into});

    // Equal ids are refused before either is looked up, even for the unknown x. Then the target is
    // checked before the source.
    EXPECT_EQ(refused(merge_tags(library(), "x", "x")), "同じタグへは統合できません");
    EXPECT_EQ(refused(merge_tags(library(), from, "missing")), "統合先のタグがありません");
    EXPECT_EQ(refused(merge_tags(library(), "missing", into)), "統合元のタグがありません");
    EXPECT_EQ(listed(from)->item_count, 2);
    EXPECT_EQ(listed(into)->item_count, 2);

    // Both tags get time 5 and no group, so the merged tag's time can be checked whichever tag's
    // time is kept.
    run_sql(library(), "UPDATE tags SET last_used_at = 5, group_id = NULL");
    expect_ok(merge_tags(library(), from, into));
    EXPECT_FALSE(listed(from).has_value());
    const TagWithCount merged = listed(into).value();
    EXPECT_EQ(merged.item_count, 3);  // the union, items[1] once
    EXPECT_EQ(merged.last_used_at, 5);
    EXPECT_EQ(merged.name, "into");
    // items[1] carried both tags and must keep a single pair after the merge.
    EXPECT_EQ(pairs_of(items[1]), 1);

    // Deleting a tag removes its item_tags pairs but none of the items. An id that never existed
    // is no error.
    expect_ok(delete_tag(library(), into));
    EXPECT_TRUE(ok_value(tags_with_counts(library())).empty());
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM item_tags"), 0);
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM items"), 4);  // the items stay
    expect_ok(delete_tag(library(), "never existed"));
}

TEST_F(TagServiceTest, SetGroup) {
    const auto t = tag("t");
    const auto g = group_id("g");

    expect_ok(set_tag_group(library(), t, g));
    EXPECT_EQ(listed(t)->group_id, g);
    // An unknown group is refused and the tag keeps g. An unknown tag is refused whether a group
    // or nullopt is given.
    EXPECT_EQ(refused(set_tag_group(library(), t, "none")), "グループがありません");
    EXPECT_EQ(listed(t)->group_id, g);
    EXPECT_EQ(refused(set_tag_group(library(), "ghost", g)), "タグが見つかりません: ghost");
    EXPECT_EQ(refused(set_tag_group(library(), "ghost", std::nullopt)), "タグが見つかりません: ghost");
    // nullopt removes the tag from its group.
    expect_ok(set_tag_group(library(), t, std::nullopt));
    EXPECT_FALSE(listed(t)->group_id.has_value());
}

TEST_F(TagServiceTest, AddingTagsIsAllOrNothingAndRefreshesLastUse) {
    const auto live = add_item(library(), {.file_name = "live.txt"}).id;
    const auto trashed = add_item(library(), {.file_name = "trashed.txt", .trashed_at = 1}).id;
    const auto a = tag("a"), b = tag("b");
    // Times are reset to 1 so any refresh shows as a larger value.
    run_sql(library(), "UPDATE tags SET last_used_at = 1");

    // The trashed item is tagged like the live one.
    expect_ok(add_tags_to_items(library(), {live, trashed}, {a, b}));
    expect_ok(add_tags_to_items(library(), {live, trashed}, {a, b}));  // again: no second row
    expect_ok(add_tags_to_items(library(), {live}, {a, a}));            // a repeated id: one row
    // 2 items × 2 tags = 4 rows, despite the repeated call and the repeated id.
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM item_tags"), 4);
    EXPECT_GT(listed(a)->last_used_at, 1);

    run_sql(library(), "UPDATE tags SET last_used_at = 1");
    expect_ok(add_tags_to_items(library(), {}, {b}));  // only the time moves
    EXPECT_EQ(listed(a)->last_used_at, 1);
    EXPECT_GT(listed(b)->last_used_at, 1);

    // An id naming no item or no tag fails the whole call: no pair stays, no time moves.
    run_sql(library(), "UPDATE tags SET last_used_at = 1");
    const auto fresh = add_item(library(), {.file_name = "fresh.txt"}).id;
    // "ghost" as an item or a tag id fails with ErrorKind::Db. pairs_of(fresh) staying 0 shows
    // that the valid pair in the same call was not kept either.
    failure(add_tags_to_items(library(), {fresh, "ghost"}, {a}), ErrorKind::Db);
    failure(add_tags_to_items(library(), {fresh}, {a, "ghost"}), ErrorKind::Db);
    EXPECT_EQ(pairs_of(fresh), 0);
    EXPECT_EQ(listed(a)->last_used_at, 1);

    // Unknown item and tag ids are skipped without error. live keeps b, so one pair is left.
    expect_ok(remove_tags_from_items(library(), {live, "ghost"}, {a, "nothing"}));
    EXPECT_EQ(pairs_of(live), 1);
    EXPECT_EQ(listed(a)->last_used_at, 1);  // removing does not count as use
}

TEST_F(TagServiceTest, UsageOfASelection) {
    const auto items = numbered_items(library(), 3);
    const auto a = tag("a"), b = tag("b");
    tag_items(library(), {items[0], items[1]}, {a});
    tag_items(library(), {items[2]}, {b});

    // An empty selection gives an empty usage list.
    EXPECT_TRUE(ok_value(tag_usage(library(), {})).empty());
    // The same selection bound id by id, and padded with repeats and unknown ids past that bound.
    const std::vector<std::string> selection = {items[0], items[1], items[1], items[2], "ghost"};
    std::vector<std::string> padded = selection;
    // The padding adds "ghost" at even i and items[i % 3] at odd i until the list is past
    // kMaxInlineListLength. Repeats and unknown ids must not add to the counts, so both lists give
    // a:2 and b:1.
    for (std::size_t i = 0; padded.size() <= kMaxInlineListLength; ++i) padded.push_back(i % 2 ? items[i % 3] : "ghost");
    for (const auto& list : {selection, padded}) {
        std::map<std::string, int64_t> by_tag;
        for (const auto& u : ok_value(tag_usage(library(), list))) by_tag[u.tag_id] = u.count;
        EXPECT_EQ(by_tag, (std::map<std::string, int64_t>{{a, 2}, {b, 1}})) << list.size() << " ids";
    }
    // A single item counts only its own tag.
    EXPECT_EQ(ok_value(tag_usage(library(), {items[0]})), (std::vector<TagCount>{{a, 1}}));
}

TEST_F(TagServiceTest, LongSelectionsWork) {
    // Longer than any bound-parameter limit: the lists go to the database another way.
    const auto items = numbered_items(library(), 40'000);
    const auto t = tag("大量");
    expect_ok(add_tags_to_items(library(), items, {t}));
    EXPECT_EQ(listed(t)->item_count, 40'000);
    EXPECT_EQ(ok_value(tag_usage(library(), items)), (std::vector<TagCount>{{t, 40'000}}));
    expect_ok(remove_tags_from_items(library(), items, {t}));
    EXPECT_EQ(listed(t)->item_count, 0);
}

TEST_F(TagServiceTest, GroupCreateReusesNamesAndListsByName) {
    // The ideographic space after the name is trimmed like an ASCII one.
    const TagGroup work = ok_value(get_or_create_tag_group(library(), " 仕事\u3000"));
    EXPECT_EQ(work.name, "仕事");
    EXPECT_FALSE(work.color.has_value());
    EXPECT_EQ(work.sort_order, 0);

    // The stored group comes back as it is, its colour included.
    const auto b = group_id("beta");
    // The colour is stored with its mixed case as given.
    expect_ok(set_tag_group_color(library(), b, "#A1b2C3"));
    // BETA finds beta by ASCII case and returns the stored name and colour, not the typed
    // spelling.
    const TagGroup again = ok_value(get_or_create_tag_group(library(), "BETA"));
    EXPECT_EQ(again.id, b);
    EXPECT_EQ(again.name, "beta");
    EXPECT_EQ(again.color, "#A1b2C3");
    group_id("Alpha");
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM tag_groups"), 3);

    std::vector<std::string> names;
    for (const auto& g : ok_value(tag_groups(library()))) names.push_back(g.name);
    // The list is sorted by name, ignoring ASCII case, with the Japanese name after the ASCII
    // ones.
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "仕事"}));

    for (const auto& blank : kBlankNames) {
        EXPECT_EQ(refused(get_or_create_tag_group(library(), blank)), "グループ名を入力してください") << blank;
    }
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM tag_groups"), 3);
}

TEST_F(TagServiceTest, GroupRenameChecksTheNameBeforeTheId) {
    const auto a = group_id("Alpha");
    group_id("Beta");

    expect_ok(rename_tag_group(library(), a, "ALPHA"));
    EXPECT_EQ(group(a)->name, "ALPHA");
    // Group messages quote the stored name Beta. As with tags, a taken name is reported even for
    // an unknown id.
    expect_refused(rename_tag_group, {
                                         {a, "beta", "グループ「Beta」は既に存在します"},
                                         {"ghost", "beta", "グループ「Beta」は既に存在します"},  // the name first
                                         {"ghost", "free", "グループが見つかりません: ghost"},
                                         {a, "", "グループ名を入力してください"},
                                     });
    EXPECT_EQ(group(a)->name, "ALPHA");
}

TEST_F(TagServiceTest, DeletingAGroupKeepsItsTags) {
    const auto g = group_id("g");
    const auto t = tag("t");
    tag_items(library(), {add_item(library(), {.file_name = "i.txt"}).id}, {t});
    expect_ok(set_tag_group(library(), t, g));

    // Deleting the group clears the tag's group_id but keeps the tag and its item pair.
    expect_ok(delete_tag_group(library(), g));
    EXPECT_TRUE(ok_value(tag_groups(library())).empty());
    EXPECT_FALSE(listed(t)->group_id.has_value());
    EXPECT_EQ(listed(t)->item_count, 1);
    // An unknown group id is no error.
    expect_ok(delete_tag_group(library(), "ghost"));
}

TEST_F(TagServiceTest, ColoursAreCheckedFirstAndStoredAsGiven) {
    const auto g = group_id("g");
    // Each good colour is stored exactly as given, so the group ends with #FFFFFF.
    for (const char* good : {"#a1B2c3", "#000000", "#FFFFFF"}) {
        EXPECT_TRUE(is_valid_color(good)) << good;
        expect_ok(set_tag_group_color(library(), g, std::string(good)));
        EXPECT_EQ(group(g)->color, good);
    }
    // Refused: the short form, empty text, a leading or trailing blank, no '#', a non-hex g,
    // full-width digits and seven digits. Each message appends the given text, and the stored
    // colour stays #FFFFFF.
    for (const char* bad : {"#abc", "", " #a1b2c3", "#a1b2c3 ", "a1b2c3f", "#a1b2cg", "#１２３４５６", "#a1b2c3d"}) {
        EXPECT_FALSE(is_valid_color(bad)) << bad;
        EXPECT_EQ(refused(set_tag_group_color(library(), g, std::string(bad))),
                  std::string("色は #RRGGBB 形式で指定してください: ") + bad);
        EXPECT_EQ(group(g)->color, "#FFFFFF");
    }
    // The colour is tested before the id.
    EXPECT_EQ(refused(set_tag_group_color(library(), "ghost", "red")), "色は #RRGGBB 形式で指定してください: red");
    EXPECT_EQ(refused(set_tag_group_color(library(), "ghost", "#123456")), "グループが見つかりません: ghost");
    // nullopt skips the colour check, so the unknown id is what gets reported.
    EXPECT_EQ(refused(set_tag_group_color(library(), "ghost", std::nullopt)), "グループが見つかりません: ghost");
    // nullopt clears the colour of an existing group.
    expect_ok(set_tag_group_color(library(), g, std::nullopt));
    EXPECT_FALSE(group(g)->color.has_value());
}

}  // namespace
}  // namespace tamsorel::testing
