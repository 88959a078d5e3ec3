// Every sort order against creation order on a large library, each page asked for as the
// window asks (items_page through the dispatcher): the first page (200 items) and a page 5 000
// deep with no filter, live and in the trash; the search "rep" in every order; the untagged
// section, a day of creation and a day of modification in every order; the jump palette's call
// (20 items in modification order, with and without text) against the grid's. Each figure is the
// median of `runs`, the orders of one table measured in turns so a busy machine slows them
// alike, and stands beside its reference; one more than 2x and 10 ms over it is marked over its
// target. Then the plan SQLite chose for each of the statements the search ran (is anything
// sorted, and is it more than a walk along the order would read?). With --cost, on copies of
// the database: what the indexes beyond the schema's cost, at the first open of a library that
// has none of them (they are made then) and at import (1 000 items written in batches of 20
// into the large library, against a copy without them).
//
//   ninja -C <build> bench_sort_orders_bench && <build>/bin/bench_sort_orders_bench <library> [runs] [--cost | --shapes]
//
// The library is one that bench_ui_library wrote (`bench_ui_library /tmp/lib500k.tamsorel 500000`).

#include "bench_app.h"
#include "bench_clock.h"
#include "bench_targets.h"
#include "database_copy.h"
#include "schema_indexes.h"
#include "filter_shapes.h"
#include "fixture_library.h"
#include "library/library.h"
#include "repository/item_columns.h"
#include "repository/item_repository.h"
#include "repository/item_search.h"

#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace tamsorel;
using bench::Clock;
using bench::copy_database;
using bench::median;
using bench::ms_since;
using bench::must;
namespace fs = std::filesystem;

namespace {

struct Order {
    SortKey key;
    const char* name;
};

constexpr Order kOrders[] = {
    {SortKey::CreatedDesc, "createdDesc"}, {SortKey::CreatedAsc, "createdAsc"},
    {SortKey::ImportedDesc, "importedDesc"}, {SortKey::ImportedAsc, "importedAsc"},
    {SortKey::ModifiedDesc, "modifiedDesc"}, {SortKey::ModifiedAsc, "modifiedAsc"},
    {SortKey::NameAsc, "nameAsc"},         {SortKey::NameDesc, "nameDesc"},
    {SortKey::SizeDesc, "sizeDesc"},       {SortKey::SizeAsc, "sizeAsc"},
};

// The statements SQLite ran, as their text with the values in place, while a trace is on.
std::vector<std::string>* g_traced = nullptr;

int trace_statement(unsigned, void*, void* stmt, void*) {
    if (!g_traced) return 0;
    char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
    if (sql) g_traced->emplace_back(sql);
    sqlite3_free(sql);
    return 0;
}

// The plan of one statement, its steps joined by " | ".
std::string plan_of(Connection& conn, const std::string& sql) {
    Statement plan = must(conn.prepare("EXPLAIN QUERY PLAN " + sql));
    std::string out;
    while (must(plan.step())) {
        if (!out.empty()) out += " | ";
        out += must(plan.row().text(3));
    }
    return out;
}

// The plan of the page statement search_page runs for the filter and order.
std::string page_plan(Connection& conn, const ItemFilter& filter, SortKey sort, int64_t limit, int64_t offset) {
    std::vector<std::string> traced;
    g_traced = &traced;
    sqlite3_trace_v2(conn.raw(), SQLITE_TRACE_STMT, trace_statement, nullptr);
    (void)must(search_page(conn, filter, sort, limit, offset));
    sqlite3_trace_v2(conn.raw(), 0, nullptr, nullptr);
    g_traced = nullptr;
    for (auto it = traced.rbegin(); it != traced.rend(); ++it) {
        if (it->rfind("SELECT " TAM_ITEM_COLUMNS, 0) == 0) return plan_of(conn, *it);
    }
    return "(no page statement seen)";
}

struct Case {
    std::string label;
    ItemFilter filter;
    SortKey sort;
    int64_t limit, offset;
    const Case* reference;  // null: it is the reference
    std::vector<double> ms;
};

// The window's call for the case's page: items_page through the dispatcher (the page, its
// items' tags and thumbnails, the reply's JSON).
std::string page_args(const Case& c) {
    return Json{{"filter", bench::filter_json(c.filter)}, {"sort", bench::sort_name(c.sort)}, {"limit", c.limit},
                {"offset", c.offset}}
        .dump();
}

void page_call(bench::BenchApp& core, const std::string& args) {
    const Reply reply = core.send("items_page", args);
    if (!reply.ok) {
        std::fprintf(stderr, "items_page failed: %s\n", reply.json.c_str());
        std::exit(1);
    }
}

// Runs every case `runs` times in turns and prints each median beside its reference's; a page
// more than 2x and 10 ms over its reference is over its target.
void measure(bench::BenchApp& core, std::vector<Case>& cases, int runs, const char* title, bench::Targets& targets) {
    std::vector<std::string> args;
    for (auto& c : cases) args.push_back(page_args(c));
    for (const auto& a : args) page_call(core, a);  // warm
    for (int r = 0; r < runs; ++r) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const auto t0 = Clock::now();
            page_call(core, args[i]);
            cases[i].ms.push_back(ms_since(t0));
        }
    }
    std::printf("\n%s (items_page through the dispatcher, medians of %d; target: 2x or 10 ms of the reference)\n", title,
                runs);
    std::printf("%-44s %10s %14s %8s\n", "case", "median", "reference", "ratio");
    for (const auto& c : cases) {
        const double m = median(c.ms);
        if (!c.reference) {
            std::printf("%-44s %8.2fms %14s %8s\n", c.label.c_str(), m, "(reference)", "");
        } else {
            const double ref = median(c.reference->ms);
            std::printf("%-44s %8.2fms %12.2fms %7.2fx%s\n", c.label.c_str(), m, ref, m / ref,
                        targets.check_either(c.label, m / ref, 2.0, m - ref, 10.0).c_str());
        }
    }
}

// The plan of each case's page statement; one that sorts more matches than a walk along the
// order would read is over its target.
void plans(Connection& conn, const std::vector<Case>& cases, bench::Targets& targets) {
    ItemFilter trash;
    trash.in_trash = true;
    const double live = static_cast<double>(must(count_matches(conn, ItemFilter{})));
    const double trashed = static_cast<double>(must(count_matches(conn, trash)));
    for (const auto& c : cases) {
        const std::string plan = page_plan(conn, c.filter, c.sort, c.limit, c.offset);
        const bool sorts = plan.find("USE TEMP B-TREE FOR ORDER BY") != std::string::npos;
        std::string mark;
        if (sorts) {
            const double matches = static_cast<double>(must(count_matches(conn, c.filter)));
            const double small =
                std::sqrt(static_cast<double>(c.limit + c.offset) * (c.filter.in_trash ? trashed : live) / 2);
            mark = targets.check(c.label + ": matches sorted, against what a walk reads", matches, small, " rows");
        }
        std::printf("%-44s %-6s %s%s\n", c.label.c_str(), sorts ? "SORTS" : "", plan.c_str(), mark.c_str());
    }
}

// The cases of one table: each order's page, the reference (creation order, newest first) first.
std::vector<Case> order_cases(const ItemFilter& filter, const std::string& what, int64_t limit, int64_t offset) {
    std::vector<Case> cases;
    cases.reserve(std::size(kOrders));
    for (const auto& o : kOrders) {
        cases.push_back({what + ", " + o.name, filter, o.key, limit, offset, nullptr, {}});
    }
    for (std::size_t i = 1; i < cases.size(); ++i) cases[i].reference = &cases[0];
    return cases;
}

// Filters of many shapes, each in creation order (the reference) and the orders the schema has
// no index for.
std::vector<Case> shape_cases(Connection& conn) {
    std::vector<bench::FilterShape> filters;
    for (auto& shape : bench::filter_shapes(conn)) {
        if (shape.label != "no filter" && shape.label != "in trash" && shape.label != "text 'rep'")
            filters.push_back(std::move(shape));  // measured in every order above
    }
    const Order orders[] = {{SortKey::CreatedDesc, "createdDesc"},
                            {SortKey::NameAsc, "nameAsc"},
                            {SortKey::ModifiedDesc, "modifiedDesc"},
                            {SortKey::SizeDesc, "sizeDesc"}};
    std::vector<Case> cases;
    cases.reserve(filters.size() * std::size(orders));  // the references point into it
    for (const auto& [label, filter] : filters) {
        const Case* reference = nullptr;
        for (const auto& o : orders) {
            cases.push_back({label + ", " + o.name, filter, o.key, 200, 0, reference, {}});
            if (!reference) reference = &cases.back();
        }
    }
    return cases;
}

// The indexes on items that the schema does not make (made at open), by name.
std::vector<std::string> extra_item_indexes(Connection& conn) {
    const std::set<std::string> schema = {"idx_items_kind", "idx_items_imported", "idx_items_created", "idx_items_hash"};
    std::vector<std::string> out;
    for (auto& name : must(conn.query_all<std::string>(
             "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'items' AND sql IS NOT NULL",
             [](const Row& r) { return r.text(0); }))) {
        if (!schema.count(name)) out.push_back(name);
    }
    return out;
}

void cost(const fs::path& library, int runs) {
    const fs::path folder = fs::temp_directory_path() / "tamsorel-sort-orders-bench";
    fs::create_directories(folder);
    std::printf("\ncost of the indexes beyond the schema (copies of the database in %s)\n", folder.c_str());
    std::vector<std::string> extra;
    {
        auto conn = must(open_database(library / "tamsorel.db"));
        extra = extra_item_indexes(*conn);
    }
    std::printf("indexes on items beyond the schema:");
    for (const auto& n : extra) std::printf(" %s", n.c_str());
    std::printf("\n");

    // The first open of a library that has none of them, against an open that finds them all.
    std::vector<double> first, again;
    for (int r = 0; r < std::max(1, runs / 2); ++r) {
        const fs::path db = copy_database(library, folder, "first-open.db");
        {
            auto conn = must(open_database(db));
            for (const auto& n : extra) {
                if (n != "idx_items_trashed") must(conn->execute("DROP INDEX " + n));
            }
            bench::make_schema_order_indexes(*conn);
        }
        auto t0 = Clock::now();
        { auto conn = must(open_database(db)); }
        first.push_back(ms_since(t0));
        t0 = Clock::now();
        { auto conn = must(open_database(db)); }
        again.push_back(ms_since(t0));
    }
    const double f = median(first), a = median(again);
    std::printf("%-44s %8.0fms %12.2fms  (the open that finds them; medians of %zu)\n",
                "first open, the indexes made", f, a, first.size());

    // Import: 1 000 items in 50 transactions of 20, as the import writes its batches, into a copy
    // with the indexes and into one without those beyond the old kept ones (the reference).
    const fs::path with_db = copy_database(library, folder, "with.db");
    const fs::path without_db = copy_database(library, folder, "without.db");
    auto with = must(open_database(with_db));
    auto without = must(open_database(without_db));
    for (const auto& n : extra_item_indexes(*without)) {
        if (n != "idx_items_trashed") must(without->execute("DROP INDEX " + n));
    }
    bench::make_schema_order_indexes(*without);
    std::mt19937 rng(7);
    auto batch = [&](Connection& conn, int first_item) {
        const auto t0 = Clock::now();
        must(conn.execute("BEGIN IMMEDIATE"));
        for (int i = first_item; i < first_item + 20; ++i) {
            Item it;
            it.id = new_ulid();
            it.display_name = bench::fixture_detail::sentence(rng, 3) + " new " + std::to_string(i);
            it.ext = "jpg";
            it.file_name = it.display_name + ".jpg";
            it.kind = ItemKind::Image;
            it.size = static_cast<int64_t>(1000 + rng() % 5000000);
            it.imported_at = 1800000000 + i;
            it.modified_at = it.imported_at - static_cast<int64_t>(rng() % 100000);
            it.created_at = it.modified_at - static_cast<int64_t>(rng() % 100000);
            must(insert_item(conn, it, std::to_string(rng()), ""));
        }
        must(conn.execute("COMMIT"));
        return ms_since(t0);
    };
    (void)batch(*with, -20);  // a first batch each, not counted, reads the pages they write
    (void)batch(*without, -20);
    std::vector<double> with_ms, without_ms;
    for (int b = 0; b < 50; ++b) {
        with_ms.push_back(batch(*with, b * 20));
        without_ms.push_back(batch(*without, b * 20));
    }
    const auto sum = [](const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); };
    std::printf("%-44s %8.1fms %12.1fms %7.2fx  (without them)\n", "import, 1 000 items in batches of 20",
                sum(with_ms), sum(without_ms), sum(with_ms) / sum(without_ms));
    // The first batches read the index pages they write from the file, the later ones find
    // more of them in the connection's cache.
    const auto half = [](const std::vector<double>& v, bool later) {
        return median(later ? std::vector<double>(v.begin() + 25, v.end()) : std::vector<double>(v.begin(), v.begin() + 25));
    };
    for (const bool later : {false, true}) {
        std::printf("%-44s %8.2fms %12.2fms %7.2fx  (without them)\n",
                    later ? "import, the median batch of the last 25" : "import, the median batch of the first 25",
                    half(with_ms, later), half(without_ms, later), half(with_ms, later) / half(without_ms, later));
    }
    with.reset();
    without.reset();
    fs::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <library> [runs] [--cost | --shapes]\n", argv[0]);
        return 2;
    }
    const fs::path library = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string option = argc > 3 ? argv[3] : "";
    const bool with_cost = option == "--cost";
    // "--shapes": only the other filters' table, for a look at one change of plan.
    const bool shapes_only = option == "--shapes";
    std::printf("command: %s %s %d %s\n", argv[0], argv[1], runs, option.c_str());
    bench::Targets targets;
    {
        bench::BenchApp core;
        const auto t0 = Clock::now();
        core.state.library = must(open_library(library));
        std::printf("library opened in %.0f ms\n", ms_since(t0));
        Library& lib = *core.state.library;
        auto on_db = [&](auto&& work) {
            (void)with_connection(lib.db, [&](Connection& conn) -> Status {
                work(conn);
                return {};
            });
        };
        if (shapes_only) {
            std::vector<Case> shaped;
            on_db([&](Connection& conn) { shaped = shape_cases(conn); });
            measure(core, shaped, runs, "other filters, the first page of 200", targets);
            on_db([&](Connection& conn) { plans(conn, shaped, targets); });
            std::printf("\n");
            return targets.summary();
        }
        ItemFilter none, trash, rep, untagged, created_day, modified_day;
        trash.in_trash = true;
        rep.text = "rep";
        untagged.untagged_only = true;
        // The fixture's items were imported one a second from 1 700 000 000, modified up to
        // 100 000 s before and made up to as long again before that.
        created_day.created_from = 1700000000 + 100000;
        created_day.created_to = *created_day.created_from + 86400;
        modified_day.modified_from = 1700000000 + 100000;
        modified_day.modified_to = *modified_day.modified_from + 86400;
        struct PageSet {
            const ItemFilter* filter;
            const char* what;
            int64_t offset;
            const char* title;
            bool planned;  // its statements' plans are printed below
        };
        const PageSet page_sets[] = {
            {&none, "first page", 0, "no filter, the first page of 200", true},
            {&none, "5 000 deep", 5000, "no filter, 200 items 5 000 deep", true},
            {&trash, "trash, first page", 0, "the trash, the first page of 200", true},
            {&rep, "'rep', first page", 0, "text 'rep', the first page of 200", true},
            {&rep, "'rep', 5 000 deep", 5000, "text 'rep', 200 items 5 000 deep", false},
            {&untagged, "untagged, first page", 0, "the untagged section, the first page of 200", true},
            {&created_day, "created in a day, first page", 0, "a day of creation, the first page of 200", true},
            {&modified_day, "modified in a day, first page", 0, "a day of modification, the first page of 200", true},
        };
        // Each set's cases point at their reference within it, so a set is never copied.
        std::vector<std::vector<Case>> planned;
        planned.reserve(std::size(page_sets) + 1);
        for (const PageSet& set : page_sets) {
            std::vector<Case> cases = order_cases(*set.filter, set.what, 200, set.offset);
            measure(core, cases, runs, set.title, targets);
            if (set.planned) planned.push_back(std::move(cases));
        }
        {
            const std::string args = Json{{"filter", bench::filter_json(rep)}}.dump();
            const double ms = bench::median_ms_of(runs, [&] {
                if (!core.send("items_count", args).ok) std::exit(1);
            });
            std::printf("%-44s %8.2fms  (the count of the same search, any order: items_count)\n", "'rep', items_count", ms);
        }
        // The jump palette: items_page of 20 in modification order, newest first, against the
        // grid's call for the same text (200 in import order).
        ItemFilter r;
        r.text = "r";
        std::vector<Case> palette;
        palette.reserve(6);  // the references point into it
        for (const auto* f : {&none, &r, &rep}) {
            const std::string what = f->text ? "'" + *f->text + "'" : std::string("no text");
            palette.push_back({"grid, " + what + ", importedDesc 200", *f, SortKey::ImportedDesc, 200, 0, nullptr, {}});
            palette.push_back({"palette, " + what + ", modifiedDesc 20", *f, SortKey::ModifiedDesc, 20, 0, &palette.back(), {}});
        }
        measure(core, palette, runs, "the jump palette's call against the grid's", targets);
        planned.push_back(std::move(palette));

        std::printf("\nplans of the page statements the search ran (SORTS: the match is sorted)\n");
        on_db([&](Connection& conn) {
            for (std::vector<Case>& set : planned) plans(conn, set, targets);
        });

        // Other shapes of filter in the orders without an index of the schema, against
        // creation order: their first page and plan.
        std::vector<Case> shaped;
        on_db([&](Connection& conn) { shaped = shape_cases(conn); });
        measure(core, shaped, runs, "other filters, the first page of 200", targets);
        std::printf("\nplans\n");
        on_db([&](Connection& conn) { plans(conn, shaped, targets); });
    }
    if (with_cost) cost(library, runs);
    return targets.summary();
}
