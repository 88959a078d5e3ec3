// Fills a library with generated items and times the store's basic reads.
// Usage: bench_store_bench [items] [folder]   (defaults: 100000, a new temporary folder)
// A folder named on the command line is kept, and a later run with the same folder reuses it.

#include "fixture_library.h"

#include "repository/item_search.h"
#include "repository/tag_repository.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace tamsorel;
using bench::must;

namespace {

// Runs f `runs` times and returns the fastest run in milliseconds, so one slow run from a busy
// machine does not count; the start of 1e300 is replaced by the first run, and with zero runs it
// is what comes back.
template <class F>
double best_ms(int runs, F&& f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}


}  // namespace

int main(int argc, char** argv) {
    const bench::FixtureOptions opt = bench::fixture_options_from(argc, argv);
    const std::filesystem::path root =
        argc > 2 ? std::filesystem::path(argv[2])
                 : std::filesystem::temp_directory_path() / ("tamsorel-bench-" + new_ulid() + ".tamsorel");
    std::printf("command: %s", argv[0]);
    for (int i = 1; i < argc; ++i) std::printf(" %s", argv[i]);
    std::printf("\nlibrary: %s\n", root.c_str());

    // A folder that already has tamsorel.json is opened as it is, and the sizes in opt are not
    // used to build anything; a new folder is filled from opt.
    const bool reuse = std::filesystem::exists(root / "tamsorel.json");
    auto fx = reuse ? bench::open_fixture_library(root) : bench::build_fixture_library(root, opt);
    Library& lib = *fx.library;
    if (reuse) {
        std::printf("reused %zu items, %zu tags\n", fx.item_ids.size(), fx.tag_ids.size());
    } else {
        // Items per second is opt.items over the insert time, e.g. 100000 items in 2.5 s gives
        // 40000 items/s.
        std::printf("built %zu items, %zu tags, %zu item-tag rows in %.2f s (%.0f items/s)\n", opt.items, opt.tags,
                    opt.item_tags, fx.insert_seconds, static_cast<double>(opt.items) / fx.insert_seconds);
    }

    // Every timed lambda writes its count here; the value printed is the last run's, and each run
    // gives the same count.
    std::size_t hits = 0;
    // The double quotes make each term one phrase for the full-text MATCH instead of words read as
    // query syntax.
    for (const char* term : {"\"打ち合わせ\"", "\"quarterly\"", "\"東京の会議\""}) {
        const double ms = best_ms(5, [&] {
            hits = must(with_connection(lib.db, [&](Connection& c) -> Result<std::size_t> {
                TAM_ASSIGN(Statement st, c.prepare("SELECT COUNT(*) FROM items_fts WHERE items_fts MATCH ?1"));
                TAM_TRY(st.bind(1, term));
                TAM_ASSIGN(bool row, st.step());
                // COUNT(*) gives a row even when nothing matches, so this branch is only a guard.
                if (!row) return std::size_t{0};
                TAM_ASSIGN(int64_t n, st.row().i64(0));
                return static_cast<std::size_t>(n);
            }));
        });
        std::printf("full-text MATCH %-14s %7zu hits  %8.2f ms\n", term, hits, ms);
    }

    // The search the item list runs: the items of one tag, and pages of the whole library.
    ItemFilter one_tag;
    // Needs at least eight tags in the fixture, since the eighth tag id is taken without a check.
    one_tag.tag_ids = {fx.tag_ids[7]};
    const double tag_ms = best_ms(20, [&] {
        hits = must(with_connection(lib.db, [&](Connection& c) {
                        // The limit is opt.items so the tag's items come back as one page,
                        // provided the library holds no more items than that.
                        return search_items(c, one_tag, SortKey::ImportedDesc, static_cast<int64_t>(opt.items), 0);
                    })).items.size();
    });
    std::printf("items of one tag                 %7zu rows  %8.2f ms\n", hits, tag_ms);

    // A first page and one halfway down, e.g. offset 50000 for 100000 items, to show what a deep
    // offset costs.
    for (int64_t offset : {int64_t{0}, static_cast<int64_t>(opt.items / 2)}) {
        const double ms = best_ms(20, [&] {
            hits = must(with_connection(lib.db, [&](Connection& c) {
                        return search_items(c, ItemFilter{}, SortKey::ImportedDesc, 200, offset);
                    })).items.size();
        });
        std::printf("page of 200 rows at offset %-6lld %6zu rows  %8.2f ms\n", static_cast<long long>(offset), hits,
                    ms);
    }

    const double pairs_ms = best_ms(20, [&] {
        // The ids are copied inside the timed lambda, so the copy counts in the time; the fixture
        // needs at least 200 item ids.
        std::vector<std::string> ids(fx.item_ids.begin(), fx.item_ids.begin() + 200);
        hits = must(with_connection(lib.db, [&](Connection& c) { return load_item_tag_pairs(c, ids); })).size();
    });
    std::printf("tag pairs of 200 items           %7zu rows  %8.2f ms\n", hits, pairs_ms);
    // The reference: the plain statement that joins every item-tag row to its item.
    static constexpr std::string_view kJoinCountSql =
        "SELECT t.id, t.name, t.group_id, t.sort_order, t.last_used_at,"
        " COUNT(CASE WHEN i.trashed_at IS NULL THEN it.item_id END) AS item_count"
        " FROM tags t LEFT JOIN item_tags it ON it.tag_id = t.id LEFT JOIN items i ON i.id = it.item_id"
        " GROUP BY t.id ORDER BY t.sort_order, t.name COLLATE NOCASE";
    std::vector<TagWithCount> listed, joined;
    const double list_ms = best_ms(5, [&] {
        listed = must(with_connection(lib.db, [&](Connection& c) { return list_tags_with_counts(c); }));
    });
    const double join_ms = best_ms(3, [&] {
        joined = must(with_connection(lib.db, [&](Connection& c) -> Result<std::vector<TagWithCount>> {
            TAM_ASSIGN(Statement st, c.prepare(kJoinCountSql));
            // It uses the same row reader as the list, so the == below compares like rows and
            // shows whether both statements agree.
            return collect_rows<TagWithCount>(st, read_tag_with_count_row);
        }));
    });
    std::printf("tag list with counts             %7zu rows  %8.2f ms\n", listed.size(), list_ms);
    std::printf("  reference: join through items  %7zu rows  %8.2f ms  (%s)\n", joined.size(), join_ms,
                listed == joined ? "same rows" : "ROWS DIFFER");

    // The library is closed before its folder is removed.
    fx.library.reset();
    // Only a temporary folder is removed; a folder named on the command line is kept for the next
    // run.
    if (argc <= 2) std::filesystem::remove_all(root);
    return 0;
}
