// The item search's statements for each shape of filter and each kind of sort order, with the
// trash test written both ways ("trashed_at IS NULL", which the partial indexes of live items
// can serve, and "+trashed_at IS NULL", which none can): SQLite's plan and the median time of
// the first page and of the count. This is what decides how search_items writes them. The page
// "with the index test" also keeps the kind test from the kind index ("+kind"), so the planner
// walks the order's index; the count's keeps the kind index.
//
//   ninja -C <build> bench_query_plan_bench && <build>/bin/bench_query_plan_bench <library> [runs]
//
// The library is one that bench_store_bench or bench_ui_library wrote (500 000 items:
// `bench_ui_library /tmp/lib500k.tamsorel 500000`).

#include "bench_app.h"
#include "bench_clock.h"
#include "bench_targets.h"
#include "filter_shapes.h"
#include "fixture_library.h"
#include "library/library.h"
#include "repository/item_columns.h"
#include "repository/item_condition.h"
#include "repository/item_search.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace tamsorel;
using bench::must;

namespace {


struct Timed {
    double median_ms = 0;
    int64_t rows = 0;
    std::vector<std::string> plan;
};

Timed run(Connection& conn, const std::string& sql, const std::vector<SqlValue>& params, int runs) {
    Timed out;
    {
        Statement plan = must(conn.prepare("EXPLAIN QUERY PLAN " + sql));
        if (!bind_params(plan, params).ok()) std::exit(1);
        for (;;) {
            if (!must(plan.step())) break;
            out.plan.push_back(must(plan.row().text(3)));
        }
    }
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        Statement st = must(conn.prepare(sql));
        if (!bind_params(st, params).ok()) std::exit(1);
        int64_t rows = 0;
        while (must(st.step())) ++rows;
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        out.rows = rows;
    }
    std::sort(times.begin(), times.end());
    out.median_ms = times[times.size() / 2];
    return out;
}

std::string plan_text(const std::vector<std::string>& plan) {
    std::string s;
    for (const auto& p : plan) {
        if (!s.empty()) s += " | ";
        s += p;
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <library> [runs] [--searches]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    // "--searches": only the search as it runs, not the plans of every shape (minutes at 500 000).
    const bool searches_only = argc > 3 && std::string(argv[3]) == "--searches";
    std::printf("command: %s %s %d%s\n", argv[0], argv[1], runs, searches_only ? " --searches" : "");
    auto lib = must(open_library(argv[1]));
    bench::Targets targets;

    std::vector<bench::FilterShape> shapes;
    (void)with_connection(lib->db, [&](Connection& c) -> Status {
        shapes = bench::filter_shapes(c);
        return {};
    });

    const std::pair<SortKey, const char*> sorts[] = {
        {SortKey::ImportedDesc, "imported_at DESC, id DESC"},
        {SortKey::CreatedAsc, "created_at ASC, id ASC"},
        {SortKey::NameAsc, "display_name COLLATE NOCASE ASC, id ASC"},
    };
    if (!searches_only) std::printf("%-24s %-14s %12s %12s %8s   plan with the index test | plan without\n", "shape",
                                    "sort", "page index", "page +", "rows");
    if (!searches_only) (void)with_connection(lib->db, [&](Connection& conn) -> Status {
        for (const auto& shape : shapes) {
            for (const auto& [sort, order_by] : sorts) {
                Timed both[2];
                for (const bool index : {true, false}) {
                    const SqlCondition cond = build_item_condition(shape.filter, IndexUse{index, !index});
                    const std::string sql = std::string("SELECT " TAM_ITEM_COLUMNS " FROM items WHERE ") + cond.text +
                                            " ORDER BY " + order_by + " LIMIT 200 OFFSET 0";
                    both[index ? 0 : 1] = run(conn, sql, cond.params, runs);
                }
                std::printf("%-24s %-14s %10.2fms %10.2fms %8lld   %s || %s\n", shape.label.c_str(),
                            std::string(order_by).substr(0, 12).c_str(), both[0].median_ms, both[1].median_ms,
                            static_cast<long long>(both[0].rows), plan_text(both[0].plan).c_str(),
                            plan_text(both[1].plan).c_str());
            }
            Timed count[2];
            for (const bool index : {true, false}) {
                const SqlCondition cond = build_item_condition(shape.filter, IndexUse{index, true});
                count[index ? 0 : 1] = run(conn, "SELECT COUNT(*) FROM items WHERE " + cond.text, cond.params, runs);
            }
            std::printf("%-24s %-14s %10.2fms %10.2fms            %s || %s\n", shape.label.c_str(), "COUNT",
                        count[0].median_ms, count[1].median_ms, plan_text(count[0].plan).c_str(),
                        plan_text(count[1].plan).c_str());
        }
        return {};
    });

    // The search as it runs (search_page and count_matches, whatever statement they choose), for
    // the untagged section and a text that matches nothing, against the page and count of no
    // filter in the same order (the reference).
    auto timed = [&](auto&& work) { return bench::median_ms_of(std::max(runs, 5), work); };
    auto section = [&](Connection& conn, const char* library_state) {
        std::printf("\nsearch_page (200) and count_matches as the search runs them, medians of %d, %s\n",
                    std::max(runs, 5), library_state);
        std::printf("%-24s %-14s %12s %12s %14s %14s\n", "shape", "sort", "page", "count", "page/no filter",
                    "count/no filter");
        ItemFilter none, untagged, nothing;
        untagged.untagged_only = true;
        nothing.text = "zqx";
        for (const SortKey sort : {SortKey::CreatedAsc, SortKey::CreatedDesc, SortKey::ImportedDesc, SortKey::NameAsc,
                                   SortKey::NameDesc, SortKey::ModifiedDesc, SortKey::SizeDesc}) {
            const char* sort_name = bench::sort_name(sort);
            double base_page = 0, base_count = 0;
            for (const auto& [label, filter] : {std::pair<const char*, const ItemFilter*>{"no filter", &none},
                                                {"untagged", &untagged},
                                                {"text 'zqx' (none)", &nothing}}) {
                const double page = timed([&] { (void)must(search_page(conn, *filter, sort, 200, 0)); });
                const double count = timed([&] { (void)must(count_matches(conn, *filter)); });
                if (filter == &none) {
                    base_page = page;
                    base_count = count;
                }
                std::string mark;
                if (filter == &untagged) {
                    const std::string what = std::string(library_state) + ", untagged, " + sort_name;
                    mark = "  (target 1.3x or 10 ms, page and count)" +
                           targets.check_either(what + ", page", page / base_page, 1.3, page - base_page, 10) +
                           targets.check_either(what + ", count", count / base_count, 1.3, count - base_count, 10);
                }
                std::printf("%-24s %-14s %10.2fms %10.2fms %13.2fx %13.2fx%s\n", label, sort_name, page, count,
                            page / base_page, count / base_count, mark.c_str());
            }
        }
    };
    (void)with_connection(lib->db, [&](Connection& conn) -> Status {
        section(conn, "the library as it is");
        return {};
    });
    // Again with every other item's tags taken off, inside a transaction rolled back afterwards.
    (void)with_transaction(lib->db, [&](Connection& conn) -> Status {
        (void)must(conn.execute("DELETE FROM item_tags WHERE item_id IN (SELECT id FROM items WHERE rowid % 2 = 0)"));
        section(conn, "every other item untagged (rolled back after)");
        return AppError::db("rolled back on purpose");
    });

    // What the interface waits for: the first page through the dispatcher (the page, its tags,
    // the reply's JSON), the untagged section against no filter, with every other item untagged.
    // The command takes the library's lock, so the tags are really taken off and put back after.
    bench::BenchApp core;
    core.state.library = std::move(lib);
    auto untag_half = [&](bool off) {
        (void)must(with_transaction(core.state.library->db, [&](Connection& conn) -> Result<bool> {
            if (off) {
                TAM_TRY(conn.execute("CREATE TEMP TABLE bench_taken_tags AS SELECT * FROM item_tags"
                                     " WHERE item_id IN (SELECT id FROM items WHERE rowid % 2 = 0)"));
                TAM_TRY(conn.execute("DELETE FROM item_tags WHERE item_id IN (SELECT id FROM items WHERE rowid % 2 = 0)"));
            } else {
                TAM_TRY(conn.execute("INSERT INTO item_tags SELECT * FROM bench_taken_tags"));
                TAM_TRY(conn.execute("DROP TABLE bench_taken_tags"));
            }
            return true;
        }));
    };
    untag_half(true);
    std::printf("\nitems_page (200) through the dispatcher, medians of %d, every other item untagged (put back after)\n",
                std::max(runs, 5));
    for (const char* sort : {"createdAsc", "createdDesc", "importedDesc", "importedAsc", "nameAsc", "nameDesc",
                             "modifiedDesc", "modifiedAsc", "sizeDesc", "sizeAsc"}) {
        double base = 0;
        for (const bool untagged : {false, true}) {
            const Json filter = untagged ? Json{{"untaggedOnly", true}} : Json::object();
            const std::string args = Json{{"filter", filter}, {"sort", sort}, {"limit", 200}, {"offset", 0}}.dump();
            const double ms = timed([&] {
                const Reply reply = core.send("items_page", args);
                if (!reply.ok) {
                    std::fprintf(stderr, "items_page failed: %s\n", reply.json.c_str());
                    std::exit(1);
                }
            });
            if (!untagged) base = ms;
            const std::string mark =
                untagged ? "  (target 1.3x or 10 ms)" + targets.check_either(std::string("items_page, untagged, ") + sort,
                                                                             ms / base, 1.3, ms - base, 10)
                         : "";
            std::printf("%-24s %-14s %10.2fms %13.2fx%s\n", untagged ? "untagged" : "no filter", sort, ms, ms / base,
                        mark.c_str());
        }
    }
    untag_half(false);
    return targets.summary();
}
