// The SQL of one search page alone: the page statement of a text search (import order, 200 rows)
// and the lookup of the page's tags, on a library's database, the median of `runs`. The
// interface benchmark (bench/ui_bench.mjs) prints it beside the page drawn in the window.
//
//   ninja -C <build> bench_page_sql && <build>/bin/bench_page_sql <library> <text> [runs]
//
// It opens the database file only (not the library), so it runs while the program has the
// library open.

#include "fixture_library.h"
#include "repository/item_search.h"
#include "repository/tag_repository.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

using namespace tamsorel;
using bench::must;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <library> <text> [runs]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    auto conn = must(open_database(std::filesystem::path(argv[1]) / "tamsorel.db"));
    // As the program's connection: a 64 MB page cache.
    must(conn->execute("PRAGMA cache_size=-65536"));
    ItemFilter filter;
    filter.text = argv[2];
    std::vector<double> times;
    std::size_t rows = 0;
    for (int r = 0; r < runs + 1; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<Item> page = must(search_page(*conn, filter, SortKey::ImportedDesc, 200, 0));
        std::vector<std::string> ids;
        for (const auto& item : page) ids.push_back(item.id);
        must(load_item_tag_pairs(*conn, ids));
        rows = page.size();
        if (r > 0) times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%.3f %zu\n", times[times.size() / 2], rows);
    return 0;
}
