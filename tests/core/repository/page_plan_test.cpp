// The page statements of every section the window offers (all items, the untagged ones, each
// kind, the trash), with no filter, a text, a tag or a time range, in every sort order: SQLite's
// plan for each. A plan may sort only a set too small for a walk along the order's index to be
// cheaper; any other sort would sort a large part of a large library on every page. The library
// has the shape of a large one (half its items untagged, a day of creation holding a third of
// them, a common text in most names) at a size the test runs in quickly; with no statistics in
// the database SQLite plans alike at any size, and the search's own choices follow the shares.
// The pages are also the plain statement's, so each plan is checked to find the same items.

#include "repository/item_columns.h"
#include "repository/item_condition.h"
#include "repository/item_search.h"
#include "repository/sql_lists.h"

#include "search_statements.h"
#include "store_fixture.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

namespace tamsorel::store_test {
namespace {

using testing::keep_page_statement;
using testing::kOrderBy;
using testing::plain_ids;

constexpr int kItems = 4000;
constexpr int64_t kStart = 1'700'000'000, kDay = 86'400;


class PagePlans : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        insert_tag("big", "big");      // on a quarter of the items
        insert_tag("small", "small");  // on ten
        std::vector<testing::ItemSpec> specs;
        for (int i = 0; i < kItems; ++i) {
            testing::ItemSpec s;
            // Most names hold "rep", twenty "quux"; the kinds in large shares but "other", which
            // twenty items have.
            const bool rare = i % 200 == 7;
            const std::string name = std::string(rare ? "quux " : i % 5 ? "report " : "summary ") + std::to_string(i * 7 % kItems);
            const int k = i % 200 == 3 ? 3 : i % 3;
            s.kind = k == 0 ? ItemKind::Note : k == 1 ? ItemKind::Image : k == 2 ? ItemKind::Document : ItemKind::Other;
            s.file_name = name + (k == 0 ? ".md" : k == 1 ? ".jpg" : ".bin");
            s.size = 100 + (i * 37) % 1000;
            s.imported_at = kStart + i;
            // Creation and modification spread over three days, in another order than import.
            s.created_at = kStart - (static_cast<int64_t>(i) * 7919 % kItems) * (3 * kDay / kItems);
            s.modified_at = kStart - (static_cast<int64_t>(i) * 104729 % kItems) * (3 * kDay / kItems);
            if (i % 50 == 25) s.trashed_at = kStart + kItems + i;
            if (k == 1 && i % 4 == 1) {
                s.latitude = 35.0;
                s.longitude = 139.0;
            }
            if (i % 2 == 0) s.tag_ids = {i % 4 == 0 ? "big" : "other"};
            if (i % 400 == 10) s.tag_ids.push_back("small");
            specs.push_back(std::move(s));
        }
        insert_tag("other", "other");
        items = testing::add_items(*lib, specs);
    }

    struct Section {
        const char* label;
        ItemFilter filter;
    };
    std::vector<Section> sections() const {
        std::vector<Section> out;
        auto add = [&](const char* label, auto&& set) {
            ItemFilter f;
            set(f);
            out.push_back({label, f});
        };
        add("all", [](ItemFilter&) {});
        add("untagged", [](ItemFilter& f) { f.untagged_only = true; });
        add("notes", [](ItemFilter& f) { f.kinds = {ItemKind::Note}; });
        add("images", [](ItemFilter& f) { f.kinds = {ItemKind::Image}; });
        add("documents", [](ItemFilter& f) { f.kinds = {ItemKind::Document}; });
        add("other", [](ItemFilter& f) { f.kinds = {ItemKind::Other}; });
        add("trash", [](ItemFilter& f) { f.in_trash = true; });
        return out;
    }
    std::vector<Section> filters() const {
        std::vector<Section> out;
        auto add = [&](const char* label, auto&& set) {
            ItemFilter f;
            set(f);
            out.push_back({label, f});
        };
        add("no filter", [](ItemFilter&) {});
        add("text 'rep'", [](ItemFilter& f) { f.text = "rep"; });
        add("text 'quux'", [](ItemFilter& f) { f.text = "quux"; });
        add("text 're'", [](ItemFilter& f) { f.text = "re"; });
        add("tag big", [](ItemFilter& f) { f.tag_ids = {"big"}; });
        add("tag small", [](ItemFilter& f) { f.tag_ids = {"small"}; });
        add("tags big or small", [](ItemFilter& f) {
            f.tag_ids = {"big", "small"};
            f.tag_mode = TagMode::Or;
        });
        add("tags big and other", [](ItemFilter& f) { f.tag_ids = {"big", "other"}; });
        add("tag big given twice", [](ItemFilter& f) { f.tag_ids = {"big", "big"}; });
        std::vector<std::string> some;
        for (std::size_t i = 0; i < items.size(); i += 90) some.push_back(items[i].id);
        some.push_back(some.front());  // a repeated id
        add("ids", [&](ItemFilter& f) { f.ids = some; });
        add("ids, many", [&](ItemFilter& f) {
            f.ids = std::vector<std::string>{};
            for (std::size_t i = 0; i < items.size(); i += 2) f.ids->push_back(items[i].id);
        });
        add("created, a day", [](ItemFilter& f) {
            f.created_from = kStart - 2 * kDay;
            f.created_to = kStart - kDay;
        });
        add("created, an hour", [](ItemFilter& f) {
            f.created_from = kStart - 2 * kDay;
            f.created_to = kStart - 2 * kDay + 3600;
        });
        add("created since a day", [](ItemFilter& f) { f.created_from = kStart - kDay; });
        add("modified, a day", [](ItemFilter& f) {
            f.modified_from = kStart - 2 * kDay;
            f.modified_to = kStart - kDay;
        });
        add("modified, an hour", [](ItemFilter& f) {
            f.modified_from = kStart - kDay;
            f.modified_to = kStart - kDay + 3600;
        });
        add("created and modified, a day", [](ItemFilter& f) {
            f.created_from = kStart - 2 * kDay;
            f.created_to = kStart - kDay;
            f.modified_from = kStart - kDay;
            f.modified_to = kStart;
        });
        add("has location", [](ItemFilter& f) { f.has_location = true; });
        return out;
    }

    // Every section with every filter and every order, `limit` items from `offset`; with
    // `compare`, each page against the plain statement's too.
    void expect_no_large_sort(int64_t limit, int64_t offset, bool compare = true) {
        auto st = with_connection(lib->db, [&](Connection& conn) -> Status {
            ItemFilter live, trash;
            trash.in_trash = true;
            TAM_ASSIGN(int64_t live_items, count_matches(conn, live));
            TAM_ASSIGN(int64_t trashed_items, count_matches(conn, trash));
            for (const auto& section : sections()) {
                for (const auto& shape : filters()) {
                    ItemFilter f = shape.filter;
                    f.untagged_only = section.filter.untagged_only;
                    f.kinds = section.filter.kinds;
                    f.in_trash = section.filter.in_trash;
                    TAM_ASSIGN(int64_t matches, count_matches(conn, f));
                    for (std::size_t s = 0; s < kOrderBy.size(); ++s) {
                        const auto sort = static_cast<SortKey>(s);
                        // The most a sort may hold: where a walk along the order, reading about
                        // (offset + limit) * items / matches rows, is cheaper than a sort of them.
                        // In the trash, the name, modification and size orders walk the index
                        // of every item.
                        const bool own_trash_index = sort == SortKey::ImportedAsc || sort == SortKey::ImportedDesc ||
                                                     sort == SortKey::CreatedAsc || sort == SortKey::CreatedDesc;
                        const double items = static_cast<double>(
                            !f.in_trash ? live_items : own_trash_index ? trashed_items : live_items + trashed_items);
                        const double small = std::sqrt(static_cast<double>(limit + offset) * items / 2);
                        SCOPED_TRACE(std::string(section.label) + " / " + shape.label + " / " + kOrderBy[s] + " / " +
                                     std::to_string(matches) + " matches");
                        std::vector<std::string> run;
                        sqlite3_trace_v2(conn.raw(), SQLITE_TRACE_STMT, keep_page_statement, &run);
                        auto page = search_page(conn, f, sort, limit, offset);
                        sqlite3_trace_v2(conn.raw(), 0, nullptr, nullptr);
                        TAM_TRY(page);
                        EXPECT_EQ(run.size(), 1u);
                        if (run.empty()) continue;
                        TAM_ASSIGN(std::vector<std::string> plan,
                                   conn.query_all<std::string>("EXPLAIN QUERY PLAN " + run.front(),
                                                               [](const Row& r) { return r.text(3); }));
                        for (const auto& step : plan) {
                            if (step == "USE TEMP B-TREE FOR ORDER BY") {
                                EXPECT_LT(static_cast<double>(matches), small) << run.front();
                            }
                            // A walk along a time order passes the rows of the times next to the
                            // range's before it reaches it (the times go together): each is
                            // tested from the index entry, not read from the table.
                            constexpr std::string_view kScan = "SCAN items USING INDEX ";
                            if (!own_trash_index && sort != SortKey::ModifiedAsc && sort != SortKey::ModifiedDesc) continue;
                            if (step.rfind(kScan, 0) != 0) continue;
                            const std::string index = step.substr(kScan.size());
                            TAM_ASSIGN(std::vector<std::string> columns,
                                       conn.query_all<std::string>("SELECT name FROM pragma_index_info(?1)",
                                                                   [](const Row& r) { return r.text(0); }, index));
                            auto holds = [&](const char* column) {
                                return std::find(columns.begin(), columns.end(), column) != columns.end();
                            };
                            if (f.created_from || f.created_to) {
                                EXPECT_TRUE(holds("created_at")) << step;
                            }
                            if (f.modified_from || f.modified_to) {
                                EXPECT_TRUE(holds("modified_at")) << step;
                            }
                        }
                        if (!compare) continue;
                        std::vector<std::string> ids;
                        for (const auto& it : *page) ids.push_back(it.id);
                        EXPECT_EQ(ids, plain_ids(conn, f, sort, limit, offset));
                    }
                }
            }
            return {};
        });
        ASSERT_TRUE(st.ok()) << st.error().text();
    }

    std::vector<Item> items;
};

TEST_F(PagePlans, EveryOrderWalksAnIndexThatFollowsItOrSortsFewItems) {
    expect_no_large_sort(200, 0);
}

TEST_F(PagePlans, ADeepPageToo) {
    // Deeper in the list a walk reads more rows, so a larger part may be read and sorted. Only
    // the plans are looked at (deep pages of every plan are compared in query_split_test.cpp).
    expect_no_large_sort(200, 1000, false);
}

TEST_F(PagePlans, WithFewItemsUntagged) {
    // Tags on all but a few items: the untagged section is then small, and may be read from its
    // table and sorted rather than found by a walk that would read the whole library.
    auto st = with_transaction(lib->db, [&](Connection& c) -> Status {
        TAM_TRY(c.execute("INSERT OR IGNORE INTO item_tags (item_id, tag_id)"
                          " SELECT id, 'other' FROM items WHERE rowid % 100 <> 0"));
        return {};
    });
    ASSERT_TRUE(st.ok()) << st.error().text();
    expect_no_large_sort(200, 0);
}

TEST_F(PagePlans, WithALargeTrash) {
    // Half the items in the trash: it is then found along the orders' indexes of every item
    // rather than read whole and sorted.
    auto st = with_transaction(lib->db, [&](Connection& c) -> Status {
        TAM_TRY(c.execute("UPDATE items SET trashed_at = 1800000000 WHERE rowid % 2 = 0 AND trashed_at IS NULL"));
        return {};
    });
    ASSERT_TRUE(st.ok()) << st.error().text();
    expect_no_large_sort(200, 0);
}

}  // namespace
}  // namespace tamsorel::store_test
