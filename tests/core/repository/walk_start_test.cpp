// A page of one time's range in the other time's order, in a library whose two times go together
// (each item modified a little after it was made): the walk starts where the range's items do,
// and finds exactly the plain statement's items, with ties at the range's edge, ranges open at
// one end, ranges holding nothing, and trashed items whose times lie far from the live ones'.

#include "repository/item_columns.h"
#include "repository/item_search.h"

#include "search_statements.h"
#include "store_fixture.h"

#include <sqlite3.h>

#include <cstdint>

#include <string>
#include <string_view>
#include <vector>

namespace tamsorel::store_test {
namespace {

using testing::kOrderBy;
using testing::plain_ids;

constexpr int kItems = 6000;
constexpr int64_t kStart = 1'700'000'000, kMinute = 60, kDay = 86'400;

int64_t created_of(int i) { return kStart + i * kMinute; }

class WalkStart : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        std::vector<testing::ItemSpec> specs;
        for (int i = 0; i < kItems; ++i) {
            testing::ItemSpec s;
            s.file_name = "item " + std::to_string(i * 7919 % kItems) + ".txt";
            s.imported_at = kStart + 30 * kDay + i;
            s.created_at = created_of(i);
            // Five neighbours share each modification time, so the range's edge falls on ties.
            s.modified_at = s.created_at - s.created_at % (5 * kMinute) + (i % 3) * 5 * kMinute;
            if (i % 11 == 0) {
                s.trashed_at = kStart + 40 * kDay;
                // Some trashed items far from every live one in the other time.
                if (i % 22 == 0) s.modified_at = s.created_at + 20 * kDay;
            }
            specs.push_back(std::move(s));
        }
        testing::add_items(*lib, specs);
    }
};

struct Range {
    const char* label;
    bool created;  // else the modification time
    std::optional<int64_t> from, to;
};

ItemFilter filter_of(const Range& r, bool in_trash) {
    ItemFilter f;
    f.in_trash = in_trash;
    (r.created ? f.created_from : f.modified_from) = r.from;
    (r.created ? f.created_to : f.modified_to) = r.to;
    return f;
}

const std::vector<Range>& ranges() {
    static const std::vector<Range> all = {
        {"created, the middle thousand", true, created_of(2000), created_of(3000)},
        {"created, since late", true, created_of(4000), std::nullopt},
        {"created, before early", true, std::nullopt, created_of(1500)},
        {"created, none", true, kStart - 10 * kDay, kStart - 9 * kDay},
        {"created, one second", true, created_of(2500), created_of(2500) + 1},
        {"modified, the middle thousand", false, created_of(2000), created_of(3000)},
        {"modified, since late", false, created_of(4000), std::nullopt},
        {"modified, before early", false, std::nullopt, created_of(1500)},
        {"modified, none", false, kStart - 10 * kDay, kStart - 9 * kDay},
        {"modified, only far trashed ones", false, created_of(kItems) + 15 * kDay, std::nullopt},
        {"modified, an edge of ties", false, created_of(2001), created_of(2998)},
    };
    return all;
}

TEST_F(WalkStart, EveryPageIsThePlainStatementsPage) {
    struct Page {
        int64_t limit, offset;
    };
    // The last: an offset past every item, the largest a caller may send.
    constexpr Page kPages[] = {{20, 0}, {200, 0}, {50, 700}, {1000, 0}, {200, 5000}, {200, INT64_MAX}};
    auto st = with_connection(lib->db, [&](Connection& conn) -> Status {
        for (const Range& range : ranges()) {
            for (const bool in_trash : {false, true}) {
                const ItemFilter f = filter_of(range, in_trash);
                for (std::size_t s = 0; s < kOrderBy.size(); ++s) {
                    for (const Page& page : kPages) {
                        SCOPED_TRACE(std::string(range.label) + (in_trash ? " / trash / " : " / live / ") + kOrderBy[s] +
                                     " / " + std::to_string(page.limit) + " from " + std::to_string(page.offset));
                        const auto sort = static_cast<SortKey>(s);
                        TAM_ASSIGN(std::vector<Item> items, search_page(conn, f, sort, page.limit, page.offset));
                        std::vector<std::string> ids;
                        for (const auto& it : items) ids.push_back(it.id);
                        EXPECT_EQ(ids, plain_ids(conn, f, sort, page.limit, page.offset));
                    }
                }
            }
        }
        return {};
    });
    ASSERT_TRUE(st.ok()) << st.error().text();
}

// The virtual machine steps of each page statement the search runs (read once it has run).
int count_page_steps(unsigned, void* out, void* stmt, void*) {
    auto* p = static_cast<sqlite3_stmt*>(stmt);
    if (std::string_view(sqlite3_sql(p)).starts_with("SELECT " TAM_ITEM_COLUMNS)) {
        static_cast<std::vector<int>*>(out)->push_back(sqlite3_stmt_status(p, SQLITE_STMTSTATUS_VM_STEP, 1));
    }
    return 0;
}

TEST_F(WalkStart, TheWalkDoesNotPassTheItemsBeforeTheRange) {
    // The middle thousand in both directions of the other time's order: a walk from the order's
    // start would pass some 2 000 entries before the first match, each at least two steps.
    struct Case {
        bool created_range;
        SortKey sort;
        const char* passed;  // the entries of the walk's index before the range's first item
    };
    const Case cases[] = {
        {true, SortKey::ModifiedDesc,
         "SELECT COUNT(*) FROM items WHERE modified_at > (SELECT MAX(modified_at) FROM items"
         " WHERE trashed_at IS NULL AND created_at >= ?1 AND created_at < ?2)"},
        {true, SortKey::ModifiedAsc,
         "SELECT COUNT(*) FROM items WHERE modified_at < (SELECT MIN(modified_at) FROM items"
         " WHERE trashed_at IS NULL AND created_at >= ?1 AND created_at < ?2)"},
        {false, SortKey::CreatedDesc,
         "SELECT COUNT(*) FROM items WHERE trashed_at IS NULL AND created_at > (SELECT MAX(created_at) FROM items"
         " WHERE trashed_at IS NULL AND modified_at >= ?1 AND modified_at < ?2)"},
        {false, SortKey::CreatedAsc,
         "SELECT COUNT(*) FROM items WHERE trashed_at IS NULL AND created_at < (SELECT MIN(created_at) FROM items"
         " WHERE trashed_at IS NULL AND modified_at >= ?1 AND modified_at < ?2)"},
    };
    auto st = with_connection(lib->db, [&](Connection& conn) -> Status {
        for (const Case& c : cases) {
            const Range& range = ranges()[c.created_range ? 0 : 5];
            SCOPED_TRACE(std::string(range.label) + " / " + kOrderBy[static_cast<std::size_t>(c.sort)]);
            TAM_ASSIGN(int64_t passed, conn.query_one<int64_t>(c.passed, [](const Row& r) { return r.i64(0); },
                                                               *range.from, *range.to));
            EXPECT_GT(passed, 1500);
            std::vector<int> steps;
            sqlite3_trace_v2(conn.raw(), SQLITE_TRACE_PROFILE, count_page_steps, &steps);
            auto page = search_page(conn, filter_of(range, false), c.sort, 20, 0);
            sqlite3_trace_v2(conn.raw(), 0, nullptr, nullptr);
            TAM_TRY(page);
            EXPECT_EQ(page->size(), 20u);
            EXPECT_EQ(steps.size(), 1u);
            if (!steps.empty()) {
                EXPECT_LT(steps.front(), passed);
            }
        }
        return {};
    });
    ASSERT_TRUE(st.ok()) << st.error().text();
}

}  // namespace
}  // namespace tamsorel::store_test
