// The item search with a text, as it runs (search_page and count_matches, whatever statements
// they choose), beside the plain statement of the same filter run alone: one condition tested on
// every row, the name by LIKE or the full-text index, no plan of its own (the reference). Both
// give the same rows; the benchmark checks that too. Texts common ("rep", in a third of the
// fixture's items), rare, matching nothing and of one letter, alone and with a tag, a kind, the
// untagged section and the trash; the first page (200) in three orders and a page 5 000 deep.
// The two runs of each pair alternate, so a busy machine slows both alike.
//
//   ninja -C <build> bench_text_search_bench && <build>/bin/bench_text_search_bench <library> [runs]
//
// The library is one that bench_ui_library wrote (`bench_ui_library /tmp/lib500k.tamsorel 500000`).

#include "bench_clock.h"
#include "fixture_library.h"
#include "library/library.h"
#include "repository/item_columns.h"
#include "repository/item_condition.h"
#include "repository/item_search.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace tamsorel;
using bench::Clock;
using bench::median;
using bench::ms_since;
using bench::must;

namespace {

const char* order_by(SortKey sort) {
    switch (sort) {
    case SortKey::ImportedDesc: return "imported_at DESC, id DESC";
    case SortKey::CreatedAsc: return "created_at ASC, id ASC";
    default: return "display_name COLLATE NOCASE ASC, id ASC";
    }
}

const char* sort_name(SortKey sort) {
    switch (sort) {
    case SortKey::ImportedDesc: return "importedDesc";
    case SortKey::CreatedAsc: return "createdAsc";
    default: return "nameAsc";
    }
}

// The plain statement's first column: the ids of a page, or a count's one number.
template <class T, class Read>
std::vector<T> run_plain(Connection& conn, const std::string& sql, const std::vector<SqlValue>& params, Read&& read) {
    Statement st = must(conn.prepare(sql));
    if (!bind_params(st, params).ok()) std::exit(1);
    std::vector<T> out;
    while (must(st.step())) out.push_back(must(read(st.row())));
    return out;
}
auto read_text = [](const Row& r) { return r.text(0); };
auto read_i64 = [](const Row& r) { return r.i64(0); };

struct Pair {
    double search_ms = 0, plain_ms = 0;
};

template <class Search, class Plain>
Pair alternate(int runs, Search&& search, Plain&& plain) {
    std::vector<double> a, b;
    for (int r = 0; r < runs; ++r) {
        auto t = Clock::now();
        search();
        a.push_back(ms_since(t));
        t = Clock::now();
        plain();
        b.push_back(ms_since(t));
    }
    return {median(a), median(b)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <library> [runs]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::printf("command: %s %s %d\n", argv[0], argv[1], runs);
    auto lib = must(open_library(argv[1]));
    const std::string tag = must(with_connection(lib->db, [](Connection& c) {
        return c.query_one<std::string>("SELECT tag_id FROM item_tags GROUP BY tag_id ORDER BY COUNT(*) DESC LIMIT 1",
                                        [](const Row& r) { return r.text(0); });
    }));

    struct Shape {
        std::string label;
        ItemFilter filter;
    };
    std::vector<Shape> shapes;
    for (const char* text : {"rep", "東京の会議", "4999", "zqx", "r"}) {
        auto add = [&](const std::string& label, auto&& set) {
            ItemFilter f;
            f.text = text;
            set(f);
            shapes.push_back({"'" + std::string(text) + "'" + label, f});
        };
        add("", [](ItemFilter&) {});
        add(" + most used tag", [&](ItemFilter& f) { f.tag_ids = {tag}; });
        add(" + kind note", [](ItemFilter& f) { f.kinds = {ItemKind::Note}; });
        add(" + untagged", [](ItemFilter& f) { f.untagged_only = true; });
        add(" in trash", [](ItemFilter& f) { f.in_trash = true; });
    }

    std::printf("medians of %d alternating runs; 'plain' is the same filter's plain statement alone\n", runs);
    std::printf("%-32s %-13s %7s %11s %11s %7s\n", "shape", "statement", "rows", "search", "plain", "ratio");
    const Status st = with_connection(lib->db, [&](Connection& conn) -> Status {
        for (const auto& shape : shapes) {
            const SqlCondition plain = build_item_condition(shape.filter);
            // The count.
            int64_t total = 0;
            std::vector<int64_t> plain_count;
            const std::string count_sql = "SELECT COUNT(*) FROM items WHERE " + plain.text;
            const Pair count = alternate(
                runs, [&] { total = must(count_matches(conn, shape.filter)); },
                [&] { plain_count = run_plain<int64_t>(conn, count_sql, plain.params, read_i64); });
            if (plain_count.size() != 1 || total != plain_count[0]) {
                std::fprintf(stderr, "%s: count %lld, the plain statement's %lld\n", shape.label.c_str(),
                             static_cast<long long>(total), plain_count.empty() ? -1LL : static_cast<long long>(plain_count[0]));
                return AppError::db("different results");
            }
            std::printf("%-32s %-13s %7lld %9.2fms %9.2fms %6.2fx\n", shape.label.c_str(), "count",
                        static_cast<long long>(total), count.search_ms, count.plain_ms, count.search_ms / count.plain_ms);
            // The pages.
            struct Window {
                SortKey sort;
                int64_t offset;
            };
            for (const Window w : {Window{SortKey::ImportedDesc, 0}, Window{SortKey::CreatedAsc, 0},
                                   Window{SortKey::NameAsc, 0}, Window{SortKey::ImportedDesc, 5000}}) {
                std::vector<Item> page;
                std::vector<std::string> plain_page;
                const std::string page_sql = "SELECT id FROM items WHERE " + plain.text + " ORDER BY " +
                                             order_by(w.sort) + " LIMIT 200 OFFSET " + std::to_string(w.offset);
                const Pair p = alternate(
                    runs, [&] { page = must(search_page(conn, shape.filter, w.sort, 200, w.offset)); },
                    [&] { plain_page = run_plain<std::string>(conn, page_sql, plain.params, read_text); });
                std::vector<std::string> ids;
                for (const auto& it : page) ids.push_back(it.id);
                if (ids != plain_page) {
                    std::fprintf(stderr, "%s, %s +%lld: a page other than the plain statement's\n", shape.label.c_str(),
                                 sort_name(w.sort), static_cast<long long>(w.offset));
                    return AppError::db("different results");
                }
                const std::string label = std::string("page ") + sort_name(w.sort) + (w.offset ? " +5000" : "");
                std::printf("%-32s %-13s %7zu %9.2fms %9.2fms %6.2fx\n", "", label.c_str(), ids.size(), p.search_ms,
                            p.plain_ms, p.search_ms / p.plain_ms);
            }
        }
        return {};
    });
    return st.ok() ? 0 : 1;
}
