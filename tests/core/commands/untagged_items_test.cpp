// The kept table of live untagged items, against the plain test of every item for tags, after
// every kind of change to pairs, tags, items and the trash; and the untagged section's pages and
// count read from it in every sort order.

#include "open_library_test.h"

#include "repository/untagged_items.h"
#include "util/concat.h"

#include <algorithm>

namespace tamsorel::testing {
namespace {

using Rows = std::vector<std::string>;

class UntaggedItems : public OpenLibraryTest {
protected:
    Rows strings(const char* sql) {
        auto rows = with_connection(library().db, [&](Connection& c) {
            return c.query_all<std::string>(sql, [](const Row& r) { return r.text(0); });
        });
        EXPECT_TRUE(rows.ok());
        return rows.ok() ? *rows : Rows{};
    }
    // The kept rows, and the same from the items and their pairs.
    Rows kept() {
        return strings("SELECT item_id || ' ' || created || ' ' || imported FROM untagged_items ORDER BY item_id");
    }
    Rows computed() {
        return strings(
            "SELECT id || ' ' || created_at || ' ' || imported_at FROM items WHERE trashed_at IS NULL"
            " AND NOT EXISTS (SELECT 1 FROM item_tags WHERE item_id = items.id) ORDER BY id");
    }
    // Every sort order's untagged pages (two of them, so the window is tested too) and the
    // count, against the plain statement.
    void expect_section_right() {
        static const std::vector<std::pair<const char*, const char*>> orders = {
            {"importedDesc", "imported_at DESC, id DESC"}, {"importedAsc", "imported_at ASC, id ASC"},
            {"createdDesc", "created_at DESC, id DESC"},   {"createdAsc", "created_at ASC, id ASC"},
            {"modifiedAsc", "modified_at ASC, id ASC"},    {"nameDesc", "display_name COLLATE NOCASE DESC, id DESC"},
        };
        for (const auto& [sort, order_by] : orders) {
            const std::string sql = std::string("SELECT id FROM items WHERE trashed_at IS NULL AND NOT EXISTS "
                                                "(SELECT 1 FROM item_tags WHERE item_id = items.id) ORDER BY ") +
                                    order_by;
            const Rows expected = strings(sql.c_str());
            Rows paged;
            for (int offset = 0; offset < 2 * 3; offset += 3) {
                const Json page = query({{"filter", {{"untaggedOnly", true}}}, {"sort", sort}, {"limit", 3},
                                         {"offset", offset}});
                const Rows ids = ids_of(page);
                paged.insert(paged.end(), ids.begin(), ids.end());
                EXPECT_EQ(page["total"], expected.size()) << sort;
            }
            const Rows head(expected.begin(), expected.begin() + std::min<std::size_t>(expected.size(), 6));
            EXPECT_EQ(paged, head) << sort;
        }
        // With another condition beside it (here a kind), the count is that of both.
        const Json notes = query({{"filter", {{"untaggedOnly", true}, {"kinds", {"note"}}}}, {"sort", "createdAsc"}});
        const Rows expected_notes = strings(
            "SELECT id FROM items WHERE trashed_at IS NULL AND kind = 'note' AND NOT EXISTS "
            "(SELECT 1 FROM item_tags WHERE item_id = items.id) ORDER BY created_at, id");
        EXPECT_EQ(ids_of(notes), expected_notes);
        EXPECT_EQ(notes["total"], expected_notes.size());
    }
    void expect_right(const std::string& after) {
        SCOPED_TRACE(after);
        EXPECT_EQ(kept(), computed());
        expect_section_right();
    }
    // Text items with distinct import and creation times in different orders, one a note.
    std::vector<std::string> items(int n) {
        std::vector<std::string> ids;
        for (int i = 0; i < n; ++i) {
            ids.push_back(add_item(library(), {.file_name = concat("i", std::to_string(i), i % 3 ? ".txt" : ".md"),
                                               .content = "body", .imported_at = 1000 + i,
                                               .created_at = 5000 - 7 * i % 5})
                              .id);
        }
        return ids;
    }
};

TEST_F(UntaggedItems, FollowEveryCommandThatChangesPairsTagsItemsOrTheTrash) {
    const std::vector<std::string> it = items(8);
    const auto a = create_tag("a"), b = create_tag("b");
    expect_right("new items");
    ASSERT_EQ(kept().size(), 8u);

    struct Step {
        const char* command;
        Json args;
    };
    const std::vector<Step> steps = {
        {"items_add_tags", {{"itemIds", {it[0], it[1], it[2]}}, {"tagIds", {a}}}},
        {"items_add_tags", {{"itemIds", {it[0], it[3]}}, {"tagIds", {a, b}}}},  // some pairs exist already
        {"items_remove_tags", {{"itemIds", {it[0]}}, {"tagIds", {a}}}},          // still has b
        {"items_remove_tags", {{"itemIds", {it[1], it[4]}}, {"tagIds", {a}}}},   // a missing pair
        {"items_trash", {{"ids", {it[1], it[2], it[5]}}}},                       // untagged and tagged
        {"items_add_tags", {{"itemIds", {it[5]}}, {"tagIds", {b}}}},             // tagged in the trash
        {"items_remove_tags", {{"itemIds", {it[2]}}, {"tagIds", {a}}}},          // untagged in the trash
        {"items_restore", {{"ids", {it[1], it[2], it[5]}}}},
        {"tag_merge", {{"from", a}, {"into", b}}},
        {"items_trash", {{"ids", {it[6]}}}},
        {"items_delete_permanently", {{"ids", {it[6], it[7]}}}},  // one trashed, one live
        {"tag_delete", {{"id", b}}},                               // its items lose their last tag
    };
    for (const auto& step : steps) {
        ok(step.command, step.args);
        expect_right(concat(step.command, " ", step.args.dump()));
    }

    const auto c = create_tag("c");
    const std::filesystem::path src = h.dir.path() / "src";
    std::filesystem::create_directories(src);
    write_file(src / "tagged.txt", "imported with a tag");
    write_file(src / "plain.txt", "imported without");
    ASSERT_EQ(h.ok("items_import", Json{{"paths", {(src / "tagged.txt").string()}}, {"tags", {c}}}.dump())["imported"].size(), 1u);
    expect_right("import with a tag");
    ASSERT_EQ(h.ok("items_import", Json{{"paths", {(src / "plain.txt").string()}}}.dump())["imported"].size(), 1u);
    expect_right("import without tags");
    h.wait_idle();
}

TEST_F(UntaggedItems, PlainStatementsKeepItRightToo) {
    // Any writer (another version of the program, a repair by hand) keeps the table right,
    // because the database keeps it.
    const std::vector<std::string> it = items(3);
    const auto a = create_tag("a"), b = create_tag("b");
    struct Step {
        const char* sql;
        std::vector<std::string> params;
    };
    const std::vector<Step> steps = {
        {"INSERT INTO item_tags (item_id, tag_id) VALUES (?1, ?2), (?3, ?2), (?1, ?4)", {it[0], a, it[1], b}},
        {"UPDATE item_tags SET item_id = ?2 WHERE item_id = ?1 AND tag_id = ?3", {it[1], it[2], a}},
        {"UPDATE items SET created_at = 1, imported_at = 2 WHERE id = ?1", {it[1]}},
        {"UPDATE items SET trashed_at = 5 WHERE id = ?1", {it[1]}},
        {"UPDATE items SET trashed_at = 6 WHERE id = ?1", {it[1]}},  // still trashed
        {"UPDATE items SET trashed_at = NULL WHERE id = ?1", {it[1]}},
        {"DELETE FROM item_tags WHERE tag_id = ?1", {a}},
        {"DELETE FROM items WHERE id = ?1", {it[2]}},
        {"DELETE FROM tags WHERE id = ?1", {b}},
    };
    for (const auto& step : steps) {
        run_sql(library(), step.sql, step.params);
        SCOPED_TRACE(step.sql);
        EXPECT_EQ(kept(), computed());
    }
}

TEST_F(UntaggedItems, AnOlderLibraryGetsItAtOpenOnce) {
    const std::vector<std::string> it = items(4);
    const auto a = create_tag("a");
    ok("items_add_tags", {{"itemIds", {it[0]}}, {"tagIds", {a}}});
    ok("items_trash", {{"ids", {it[1]}}});
    // A library from before the table was kept: no table, no triggers, no mark.
    run_sql(library(), "DROP TABLE untagged_items");  // its indexes go with it
    for (const char* t : {"item_added", "item_changed", "item_deleted", "pair_added", "pair_removed", "pair_changed"}) {
        run_sql(library(), std::string("DROP TRIGGER untagged_items_") + t);
    }
    run_sql(library(), "DELETE FROM meta WHERE key = ?1", {std::string(kUntaggedItemsKeptMark)});
    close_library();

    ok("library_open", {{"path", root.string()}});
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM meta WHERE key = ?1 AND value = '1'",
                         {std::string(kUntaggedItemsKeptMark)}),
              1);
    expect_right("first open");
    EXPECT_EQ(kept().size(), 2u);
    ok("items_restore", {{"ids", {it[1]}}});
    expect_right("restore after the open");  // the triggers are in place

    // A trigger dropped by hand is put back, and the table filled again, at the next open.
    run_sql(library(), "DROP TRIGGER untagged_items_pair_added");
    ok("items_add_tags", {{"itemIds", {it[2]}}, {"tagIds", {a}}});
    close_library();
    ok("library_open", {{"path", root.string()}});
    expect_right("open after a dropped trigger");
    ok("items_add_tags", {{"itemIds", {it[3]}}, {"tagIds", {a}}});
    expect_right("tagging after the open");
    h.wait_idle();
}

}  // namespace
}  // namespace tamsorel::testing
