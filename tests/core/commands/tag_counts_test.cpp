// The tag list's counts, kept in step by the database itself, against the plain count of every
// item-tag row joined to its item, after every kind of change to pairs, tags and the trash.

#include "open_library_test.h"

#include "repository/tag_counts.h"
#include "repository/tag_repository.h"
#include "util/concat.h"

#include <map>

namespace tamsorel::testing {
namespace {

class TagCounts : public OpenLibraryTest {
protected:
    // Every tag's live item count as tags_list gives it.
    std::map<std::string, int64_t> listed() {
        std::map<std::string, int64_t> out;
        for (const auto& t : ok("tags_list")) out[t["id"]] = t["itemCount"];
        return out;
    }
    // The same from the rows alone: the statement the tag list used to run.
    std::map<std::string, int64_t> counted() {
        auto rows = with_connection(library().db, [](Connection& c) {
            return c.query_all<std::pair<std::string, int64_t>>(
                "SELECT t.id, COUNT(CASE WHEN i.trashed_at IS NULL THEN it.item_id END) FROM tags t"
                " LEFT JOIN item_tags it ON it.tag_id = t.id LEFT JOIN items i ON i.id = it.item_id GROUP BY t.id",
                [](const Row& r) -> Result<std::pair<std::string, int64_t>> {
                    TAM_ASSIGN(std::string id, r.text(0));
                    TAM_ASSIGN(int64_t n, r.i64(1));
                    return std::pair{id, n};
                });
        });
        EXPECT_TRUE(rows.ok());
        return rows.ok() ? std::map<std::string, int64_t>(rows->begin(), rows->end()) : std::map<std::string, int64_t>{};
    }
    void expect_counts_right(const std::string& after) {
        SCOPED_TRACE(after);
        EXPECT_EQ(listed(), counted());
    }
    void tagging(const char* command, const std::vector<std::string>& items, const std::vector<std::string>& tags) {
        ok(command, {{"itemIds", items}, {"tagIds", tags}});
        expect_counts_right(command);
    }
    // Text items "i0.txt", "i1.txt", ... with a stored body, put in one by one; their ids.
    std::vector<std::string> text_items(int n) {
        std::vector<std::string> ids;
        for (int i = 0; i < n; ++i) {
            ids.push_back(add_item(library(), {.file_name = concat("i", std::to_string(i), ".txt"), .content = "body"}).id);
        }
        return ids;
    }
};

TEST_F(TagCounts, FollowEveryCommandThatChangesPairsTagsOrTheTrash) {
    const std::vector<std::string> it = text_items(6);
    const auto a = create_tag("a"), b = create_tag("b"), c = create_tag("c"), d = create_tag("d");
    expect_counts_right("new tags");
    EXPECT_EQ(listed()[a], 0);

    tagging("items_add_tags", {it[0], it[1], it[2], it[3]}, {a, b});
    tagging("items_add_tags", {it[0], it[1], it[4]}, {a, c});  // some pairs exist already
    EXPECT_EQ(listed()[a], 5);

    ok("items_trash", {{"ids", {it[1], it[4]}}});
    expect_counts_right("trash");
    EXPECT_EQ(listed()[a], 3);
    ok("items_trash", {{"ids", {it[1]}}});  // already in the trash: no change
    expect_counts_right("trash again");

    tagging("items_add_tags", {it[1], it[5]}, {d});       // a trashed item and a live one
    tagging("items_remove_tags", {it[1], it[0]}, {a, d});  // trashed, live, and a missing pair
    EXPECT_EQ(listed()[d], 1);

    ok("items_restore", {{"ids", {it[4]}}});
    expect_counts_right("restore");

    // Merge with items on both sides, a trashed one among them.
    ok("tag_merge", {{"from", b}, {"into", c}});
    expect_counts_right("merge");
    ok("tag_delete", {{"id", d}});
    expect_counts_right("delete tag");

    // Permanent delete of a trashed item and of a live one.
    ok("items_delete_permanently", {{"ids", {it[1], it[2]}}});
    expect_counts_right("permanent delete");

    const auto e = create_tag("e");
    ok("items_add_tags", {{"itemIds", {it[3]}}, {"tagIds", {e}}});
    const std::filesystem::path src = h.dir.path() / "src";
    std::filesystem::create_directories(src);
    write_file(src / "new.txt", "imported");
    Json imported = h.ok("items_import", Json{{"paths", {(src / "new.txt").string()}}, {"tags", {e, c}}}.dump());
    ASSERT_EQ(imported["imported"].size(), 1u);
    expect_counts_right("import with tags");
    EXPECT_EQ(listed()[e], 2);
    h.wait_idle();
}

TEST_F(TagCounts, PlainStatementsKeepThemRightToo) {
    // Statements of any writer (another version of the program, a repair by hand) keep the
    // counts right, because the database keeps them.
    const std::vector<std::string> it = text_items(3);
    const auto a = create_tag("a"), b = create_tag("b");
    struct Step {
        const char* sql;
        std::vector<std::string> params;
    };
    const std::vector<Step> steps = {
        {"INSERT INTO item_tags (item_id, tag_id) VALUES (?1, ?2), (?3, ?2), (?1, ?4)", {it[0], a, it[1], b}},
        {"UPDATE item_tags SET tag_id = ?2 WHERE item_id = ?1 AND tag_id = ?3", {it[1], b, a}},
        {"UPDATE items SET trashed_at = 5 WHERE id = ?1", {it[0]}},
        {"UPDATE item_tags SET item_id = ?2 WHERE item_id = ?1 AND tag_id = ?3", {it[0], it[2], b}},
        {"UPDATE items SET trashed_at = 6 WHERE id = ?1", {it[0]}},  // still trashed
        {"UPDATE items SET trashed_at = NULL WHERE id = ?1", {it[0]}},
        {"DELETE FROM item_tags WHERE tag_id = ?1", {a}},
        {"DELETE FROM items WHERE id = ?1", {it[2]}},
        {"DELETE FROM tags WHERE id = ?1", {b}},
    };
    for (const auto& step : steps) {
        run_sql(library(), step.sql, step.params);
        expect_counts_right(step.sql);
    }
}

TEST_F(TagCounts, AnOlderLibraryGetsThemAtOpenOnce) {
    const std::vector<std::string> it = text_items(3);
    const auto a = create_tag("a"), b = create_tag("b");
    ok("items_add_tags", {{"itemIds", it}, {"tagIds", {a}}});
    ok("items_add_tags", {{"itemIds", {it[0]}}, {"tagIds", {b}}});
    ok("items_trash", {{"ids", {it[1]}}});
    // A library from before the counts were kept: no table, no triggers, no mark.
    run_sql(library(), "DROP TABLE tag_live_counts");
    for (const char* t : {"pair_added", "pair_removed", "pair_changed", "item_trashed", "item_restored",
                          "item_deleted", "tag_deleted"}) {
        run_sql(library(), std::string("DROP TRIGGER tag_live_counts_") + t);
    }
    run_sql(library(), "DELETE FROM meta WHERE key = ?1", {std::string(kTagCountsKeptMark)});
    close_library();

    ok("library_open", {{"path", root.string()}});
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM meta WHERE key = ?1 AND value = '1'",
                         {std::string(kTagCountsKeptMark)}),
              1);
    expect_counts_right("first open");
    EXPECT_EQ(listed()[a], 2);
    ok("items_restore", {{"ids", {it[1]}}});
    expect_counts_right("restore after the open");  // the triggers are in place

    // With the mark set, an open leaves the table as it is.
    run_sql(library(), "UPDATE tag_live_counts SET n = 99 WHERE tag_id = ?1", {b});
    close_library();
    ok("library_open", {{"path", root.string()}});
    EXPECT_EQ(listed()[b], 99);
    // A recount puts it right.
    ASSERT_TRUE(with_connection(library().db, [](Connection& c) { return recount_tag_counts(c); }).ok());
    expect_counts_right("recount");

    // A trigger dropped by hand is put back, and the counts taken again, at the next open.
    run_sql(library(), "DROP TRIGGER tag_live_counts_item_trashed");
    ok("items_trash", {{"ids", {it[0]}}});
    close_library();
    ok("library_open", {{"path", root.string()}});
    expect_counts_right("open after a dropped trigger");
    ok("items_trash", {{"ids", {it[2]}}});
    expect_counts_right("trash after the open");
    h.wait_idle();
}

}  // namespace
}  // namespace tamsorel::testing
