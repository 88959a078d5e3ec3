// The item search's statements, whichever plan they are written for (a walk of an order's
// index, the full-text matches first, the trash's index, the counts taken from whole tables),
// give the same pages and counts as the search written plainly: one condition tested on every
// row. Checked over a small library of many kinds of names, every filter shape, every order
// and pages at both ends, with the full-text index whole and with one item's entry missing.

#include "repository/item_columns.h"
#include "repository/item_condition.h"
#include "repository/item_search.h"
#include "repository/sql_lists.h"
#include "util/unicode.h"

#include "search_statements.h"
#include "store_fixture.h"

#include <sqlite3.h>

#include <array>
#include <set>

namespace tamsorel::store_test {
namespace {

using testing::keep_page_statement;
using testing::kOrderBy;
using testing::plain_ids;

struct Shape {
    const char* label;
    ItemFilter filter;
};

class ItemSearch : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        insert_tag("t1", "t1");
        insert_tag("t2", "t2");
        using testing::ItemSpec;
        std::vector<ItemSpec> specs;
        int n = 0;
        // Import times in pairs and sizes in threes, so equal sort values are ordered by id.
        auto item = [&](std::string name, std::string file, std::vector<std::string> tags = {}) -> ItemSpec& {
            ItemSpec s;
            s.display_name = std::move(name);
            s.file_name = std::move(file);
            s.imported_at = 1'700'000'000 + (n / 2) * 10;
            s.modified_at = 1'700'000'000 + ((n * 7) % 13) * 100;
            s.created_at = 1'699'000'000 + ((n * 5) % 11) * 100;
            s.size = 100 + (n / 3) * 50;
            s.tag_ids = std::move(tags);
            ++n;
            specs.push_back(std::move(s));
            return specs.back();
        };
        item("report 2024", "report 2024.txt", {"t1"}).body = "quarterly numbers";
        item("Report draft", "Report draft.txt", {"t1", "t2"});
        item("REPORT final", "REPORT final.pdf", {"t2"});
        item("reply", "reply.md").body = "an answer";
        item("prep notes", "prep notes.md", {"t1"}).body = "東京の会議 summary, rep inside";
        auto& photo = item("photo", "IMG_0001.jpg");
        photo.latitude = 35.6;
        photo.longitude = 139.7;
        item("東京の会議 議事録", "東京の会議 議事録.txt", {"t1", "t2"});
        item("会議メモ", "会議メモ.md").body = "メモ";
        item("100% done", "100% done.txt");
        item("a%b and a_b", "a%b and a_b.txt");
        item("under_score", "under_score.bin");
        item("say \"hi\" there", "say hi there.txt");
        item("o'neil's rep", "oneils rep.txt", {"t2"});
        item("ÉCOLE", "ECOLE.txt");
        item("école d'été", "ecole d ete.txt");
        item("zebra", "zebra.txt").body = "a body with rep inside";
        item("r", "r.txt");
        item("re", "re.txt");
        item("trash rep", "trash rep.txt", {"t1"}).trashed_at = 1'700'100'000;
        item("trash other", "trash other.txt").trashed_at = 1'700'100'001;
        specs.back().body = "report in the body";
        auto& far = item("far rep", "far rep.jpg");
        far.latitude = 1.0;
        far.longitude = 2.0;
        for (int i = 0; i < 9; ++i) item("repeat " + std::to_string(i), "repeat.txt", i % 2 ? std::vector<std::string>{"t1"} : std::vector<std::string>{});
        // Names equal but for the case of ASCII letters, live and in the trash: ordered by id.
        item("Twin", "Twin.txt");
        item("twin", "twin.txt", {"t2"});
        item("TRASH REP", "TRASH REP.txt").trashed_at = 1'700'100'002;
        items = testing::add_items(*lib, specs);
    }

    std::vector<Shape> shapes(const std::string& text) const {
        std::vector<Shape> out;
        auto add = [&](const char* label, auto&& set) {
            ItemFilter f;
            f.text = text;
            set(f);
            out.push_back({label, f});
        };
        add("text", [](ItemFilter&) {});
        add("trash", [](ItemFilter& f) { f.in_trash = true; });
        add("tag t1", [](ItemFilter& f) { f.tag_ids = {"t1"}; });
        add("tags t1 and t2", [](ItemFilter& f) { f.tag_ids = {"t1", "t2"}; });
        add("tags t1 or t2", [](ItemFilter& f) {
            f.tag_ids = {"t1", "t2"};
            f.tag_mode = TagMode::Or;
        });
        add("trash, tag t1", [](ItemFilter& f) {
            f.in_trash = true;
            f.tag_ids = {"t1"};
        });
        add("untagged", [](ItemFilter& f) { f.untagged_only = true; });
        add("trash, untagged", [](ItemFilter& f) {
            f.in_trash = true;
            f.untagged_only = true;
        });
        add("notes and documents", [](ItemFilter& f) { f.kinds = {ItemKind::Note, ItemKind::Document}; });
        add("images", [](ItemFilter& f) { f.kinds = {ItemKind::Image}; });
        add("has location", [](ItemFilter& f) { f.has_location = true; });
        add("dates", [](ItemFilter& f) {
            f.modified_from = 1'700'000'200;
            f.created_to = 1'699'000'800;
        });
        const std::vector<std::string> some = {items[0].id, items[4].id, items[12].id, items[18].id};
        add("ids", [&](ItemFilter& f) { f.ids = some; });
        add("no ids", [](ItemFilter& f) { f.ids = std::vector<std::string>{}; });
        return out;
    }

    // Every shape with each text: the same count, and in every order the same whole list, first
    // page, pages in the middle, at the end and past it.
    void expect_plain_results(const std::vector<std::string>& texts) {
        auto st = with_connection(lib->db, [&](Connection& conn) -> Status {
            for (const auto& text : texts) {
                for (const auto& shape : shapes(text)) {
                    const auto all = plain_ids(conn, shape.filter, SortKey::ImportedDesc, 1000, 0);
                    auto count = count_matches(conn, shape.filter);
                    EXPECT_TRUE(count.ok()) << (count.ok() ? "" : count.error().text());
                    if (count.ok()) {
                        EXPECT_EQ(*count, static_cast<int64_t>(all.size())) << shape.label << " / '" << text << "'";
                    }
                    const int64_t total = static_cast<int64_t>(all.size());
                    for (std::size_t s = 0; s < kOrderBy.size(); ++s) {
                        const auto sort = static_cast<SortKey>(s);
                        const std::pair<int64_t, int64_t> windows[] = {
                            {1000, 0}, {2, 0}, {3, 2}, {3, std::max<int64_t>(total - 2, 0)}, {2, total + 1}};
                        for (const auto& [limit, offset] : windows) {
                            auto page = search_page(conn, shape.filter, sort, limit, offset);
                            EXPECT_TRUE(page.ok()) << (page.ok() ? "" : page.error().text());
                            if (!page.ok()) continue;
                            std::vector<std::string> ids;
                            for (const auto& it : *page) ids.push_back(it.id);
                            EXPECT_EQ(ids, plain_ids(conn, shape.filter, sort, limit, offset))
                                << shape.label << " / '" << text << "' / " << kOrderBy[s] << " / " << limit << "+"
                                << offset;
                        }
                    }
                }
            }
            return {};
        });
        ASSERT_TRUE(st.ok()) << st.error().text();
    }

    std::vector<Item> items;
};

TEST_F(ItemSearch, EveryShapeFindsWhatThePlainStatementFinds) {
    // The library holds both common texts ("rep" in most names) and rare ones, so the pages take
    // both of the text's plans.
    expect_plain_results({"", "rep", "REP", "  rep\u3000", "zqx", "r", "re", "%", "_", "a%b", "\"hi\"", "o'n", "会議",
                          "東京の会議", "éco", "jpg", "rep inside", "'", "\\"});
}


TEST_F(ItemSearch, EveryOrderWalksAnIndexThatFollowsIt) {
    // With no statistics in the database, SQLite plans alike at any size: a plan that sorts here
    // sorts every live item of a large library on every page. Only a part of the filter that is
    // small beside the library may be read and sorted (the two images of this one, the kind's
    // index giving them, and its three trashed items in the orders whose index holds every
    // item); page_plan_test.cpp holds the library of a large one's shape.
    ItemFilter none, trash, images, letter, trash_letter;
    trash.in_trash = true;
    images.kinds = {ItemKind::Image};
    letter.text = "r";
    trash_letter.in_trash = true;
    trash_letter.text = "r";
    const std::pair<const char*, const ItemFilter*> filters[] = {
        {"no filter", &none}, {"trash", &trash}, {"images", &images}, {"'r'", &letter}, {"trash, 'r'", &trash_letter}};
    auto st = with_connection(lib->db, [&](Connection& conn) -> Status {
        for (const auto& [label, filter] : filters) {
            if (filter == &images) {
                TAM_ASSIGN(int64_t n, count_matches(conn, images));
                EXPECT_EQ(n, 2);
                continue;
            }
            for (std::size_t s = 0; s < kOrderBy.size(); ++s) {
                const auto sort = static_cast<SortKey>(s);
                const bool small_trash = filter->in_trash && sort != SortKey::ImportedAsc && sort != SortKey::ImportedDesc &&
                                         sort != SortKey::CreatedAsc && sort != SortKey::CreatedDesc;
                std::vector<std::string> run;
                sqlite3_trace_v2(conn.raw(), SQLITE_TRACE_STMT, keep_page_statement, &run);
                auto page = search_page(conn, *filter, static_cast<SortKey>(s), 200, 0);
                sqlite3_trace_v2(conn.raw(), 0, nullptr, nullptr);
                TAM_TRY(page);
                EXPECT_EQ(run.size(), 1u) << label << " / " << kOrderBy[s];
                if (run.empty()) continue;
                TAM_ASSIGN(std::vector<std::string> plan,
                           conn.query_all<std::string>("EXPLAIN QUERY PLAN " + run.front(),
                                                       [](const Row& r) { return r.text(3); }));
                for (const auto& step : plan) {
                    if (small_trash) continue;
                    EXPECT_NE(step, "USE TEMP B-TREE FOR ORDER BY") << label << " / " << kOrderBy[s];
                }
            }
        }
        return {};
    });
    ASSERT_TRUE(st.ok()) << st.error().text();
}

TEST_F(ItemSearch, AnItemWithoutItsFullTextEntryIsStillFoundByItsName) {
    // "far rep" loses its entry (a damaged index): only its name can find it.
    const std::string far = items[20].id;
    run_sql(*lib, "DELETE FROM items_fts WHERE rowid IN (SELECT rowid FROM items_fts_map WHERE item_id = ?1)", {far});
    run_sql(*lib, "DELETE FROM items_fts_map WHERE item_id = ?1", {far});
    const std::vector<std::string> texts = {"rep", "far", "far rep", "ar r", "zqx", "東京の会議"};
    expect_plain_results(texts);
    ItemFilter f;
    f.text = "far rep";
    auto found = with_connection(lib->db, [&](Connection& c) { return count_matches(c, f); });
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, 1);

    // Its map row back but not its full-text row: the same.
    run_sql(*lib, "INSERT INTO items_fts_map (item_id) VALUES (?1)", {far});
    expect_plain_results(texts);
}

TEST_F(ItemSearch, TheTrashedItemsIndexFollowsTrashAndRestore) {
    ItemFilter live, trash;
    trash.in_trash = true;
    auto counts = [&] {
        return with_connection(lib->db, [&](Connection& c) -> Result<std::pair<int64_t, int64_t>> {
            TAM_ASSIGN(int64_t l, count_matches(c, live));
            TAM_ASSIGN(int64_t t, count_matches(c, trash));
            return std::pair{l, t};
        });
    };
    const int64_t all = static_cast<int64_t>(items.size());
    EXPECT_EQ(counts().value(), (std::pair<int64_t, int64_t>{all - 3, 3}));
    auto moved = with_transaction(lib->db, [&](Connection& c) {
        return set_items_trashed(c, {items[0].id, items[1].id}, int64_t{1'700'200'000});
    });
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(counts().value(), (std::pair<int64_t, int64_t>{all - 5, 5}));
    expect_plain_results({"", "rep", "report"});
    moved = with_transaction(lib->db, [&](Connection& c) { return set_items_trashed(c, {items[18].id}, std::nullopt); });
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(counts().value(), (std::pair<int64_t, int64_t>{all - 4, 4}));
}

}  // namespace
}  // namespace tamsorel::store_test
