// The permanent delete of a batch of items in one statement a table, against the same items
// deleted one by one (two statements an item, the way it was done before): every table the
// delete reaches through its triggers and cascades must end the same, and as its own
// definition says (the kept tag counts and untagged rows as recounted from what is left).

#include "repository/item_repository.h"

#include "store_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tamsorel::store_test {
namespace {

using Ids = std::vector<std::string>;

const Ids kLive = {"l1", "l2", "l3"};
const Ids kTrashed = {"x1", "x2", "x3"};

// Three tags; live and trashed items with and without tags; links between items of both and
// a cycle among the trashed ones; a full-text row for every item.
std::unique_ptr<Library> make_library(const std::filesystem::path& root) {
    auto lib = testing::create_test_library(root);
    if (!lib) return nullptr;
    run_sql(*lib, "INSERT INTO tags (id, name, created_at) VALUES ('ta', 'a', 0), ('tb', 'b', 0), ('tc', 'c', 0)");
    const struct {
        const char* id;
        Ids tags;
        bool trashed;
    } items[] = {{"l1", {"ta", "tb"}, false}, {"l2", {}, false},      {"l3", {"ta"}, false},
                 {"x1", {"ta", "tc"}, true},  {"x2", {}, true},       {"x3", {"tb"}, true}};
    std::vector<testing::ItemSpec> specs;
    int64_t at = 1'700'000'000;
    for (const auto& item : items) {
        testing::ItemSpec spec;
        spec.id = item.id;
        spec.file_name = std::string(item.id) + ".txt";
        spec.body = std::string("shared words of ") + item.id;
        spec.tag_ids = item.tags;
        spec.created_at = at;
        spec.imported_at = at + 10;
        spec.modified_at = at + 5;
        at += 100;
        specs.push_back(spec);
    }
    testing::add_items(*lib, specs);
    for (const std::string& id : kTrashed) run_sql(*lib, "UPDATE items SET trashed_at = 1700009999 WHERE id = ?1", {id});
    run_sql(*lib, "INSERT INTO item_links (from_id, to_id, created_at) VALUES"
                  " ('x1', 'l1', 1), ('l1', 'x2', 1), ('x2', 'x3', 1), ('x3', 'x1', 1), ('l3', 'l1', 1)");
    return lib;
}

// Every row the delete may reach, table by table.
std::vector<Ids> state_of(Library& lib) {
    const char* queries[] = {
        "SELECT id FROM items ORDER BY id",
        "SELECT item_id || ' ' || tag_id FROM item_tags ORDER BY 1",
        "SELECT from_id || ' ' || to_id FROM item_links ORDER BY 1",
        "SELECT rowid || ' ' || item_id FROM items_fts_map ORDER BY 1",
        "SELECT rowid || ' ' || digest FROM items_fts_digests ORDER BY 1",
        "SELECT CAST(rowid AS TEXT) FROM items_fts WHERE items_fts MATCH '\"shared\"' ORDER BY rowid",
        "SELECT tag_id || ' ' || n FROM tag_live_counts ORDER BY 1",
        "SELECT item_id || ' ' || created || ' ' || imported FROM untagged_items ORDER BY 1",
    };
    std::vector<Ids> out;
    for (const char* query : queries) {
        auto rows = with_connection(lib.db, [&](Connection& c) {
            return c.query_all<std::string>(query, [](const Row& r) { return r.text(0); });
        });
        EXPECT_TRUE(rows.ok()) << query << ": " << (rows.ok() ? "" : rows.error().text());
        out.push_back(rows.ok() ? rows.value() : Ids{"error"});
    }
    return out;
}

Status delete_one_by_one(Connection& conn, const Ids& ids) {
    for (const auto& id : ids) {
        TAM_TRY(conn.execute("DELETE FROM items_fts WHERE rowid IN (SELECT rowid FROM items_fts_map WHERE item_id = ?1)",
                             id));
        TAM_TRY(conn.execute("DELETE FROM items WHERE id = ?1", id));
    }
    return {};
}

class ItemDelete : public ::testing::Test {
protected:
    testing::TempDir dir;
};

TEST_F(ItemDelete, ABatchLeavesEveryTableAsDeletingItsItemsOneByOne) {
    // Ids that name no item and sort before every item's, then every item: `before` of them put
    // the items across the end of the first statement's part; 40 000 pass any count of values
    // a statement may bind, and put the items in the fifth part.
    auto every_after = [](std::size_t before) {
        Ids ids;
        for (std::size_t i = 0; i < before; ++i) ids.push_back("gone-" + std::to_string(100000 + i));
        for (const Ids* part : {&kTrashed, &kLive}) ids.insert(ids.end(), part->begin(), part->end());
        return ids;
    };
    const struct {
        const char* what;
        Ids ids;
    } cases[] = {
        {"trashed items", {"x1", "x2", "x3"}},
        {"a live item among trashed ones", {"x1", "l1", "x2"}},
        {"repeated ids", {"x1", "x1", "l2", "x1", "l2"}},
        {"ids that name no item", {"nope", "x3", "", "写真", "x3", "X3"}},
        {"an item linked both ways, and one it links to", {"l1", "x2"}},
        {"no ids", {}},
        {"every item, half of them in a second statement", every_after(kItemsDeletedAtOnce - 3)},
        {"every item after 40 000 ids that name none", every_after(40000)},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto batch = make_library(dir / ("batch" + std::to_string(n) + ".tamsorel"));
        auto each = make_library(dir / ("each" + std::to_string(n) + ".tamsorel"));
        ++n;
        ASSERT_TRUE(batch && each);
        const Status deleted = with_transaction(batch->db, [&](Connection& conn) { return delete_items(conn, c.ids); });
        ASSERT_TRUE(deleted.ok()) << deleted.error().text();
        const Status reference =
            with_transaction(each->db, [&](Connection& conn) { return delete_one_by_one(conn, c.ids); });
        ASSERT_TRUE(reference.ok()) << reference.error().text();
        EXPECT_EQ(state_of(*batch), state_of(*each));

        // What is left is whole by itself: the items not named, with their full-text rows, the
        // kept counts of the live items' tags, and the live items without a tag.
        Ids left;
        for (const Ids* part : {&kLive, &kTrashed}) {
            for (const auto& id : *part) {
                if (std::find(c.ids.begin(), c.ids.end(), id) == c.ids.end()) left.push_back(id);
            }
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(state_of(*batch)[0], left);
        EXPECT_EQ(testing::fts_find(*batch, "shared"), left);
        EXPECT_EQ(count_rows(*batch, "SELECT COUNT(*) FROM item_links l WHERE NOT EXISTS"
                                     " (SELECT 1 FROM items WHERE id = l.from_id) OR NOT EXISTS"
                                     " (SELECT 1 FROM items WHERE id = l.to_id)"),
                  0);
        EXPECT_EQ(count_rows(*batch, "SELECT COUNT(*) FROM tags t WHERE COALESCE((SELECT n FROM tag_live_counts"
                                     " WHERE tag_id = t.id), 0) <> (SELECT COUNT(*) FROM item_tags it JOIN items i"
                                     " ON i.id = it.item_id WHERE it.tag_id = t.id AND i.trashed_at IS NULL)"),
                  0);
        EXPECT_EQ(count_rows(*batch, "SELECT COUNT(*) FROM untagged_items"),
                  count_rows(*batch, "SELECT COUNT(*) FROM items i WHERE trashed_at IS NULL AND NOT EXISTS"
                                     " (SELECT 1 FROM item_tags WHERE item_id = i.id)"));
        EXPECT_EQ(count_rows(*batch, "SELECT COUNT(*) FROM untagged_items u WHERE NOT EXISTS"
                                     " (SELECT 1 FROM items WHERE id = u.item_id)"),
                  0);
    }
}

}  // namespace
}  // namespace tamsorel::store_test
