// items_query through the dispatcher versus the bare SQL of the same query, on a library of
// 100 000 items. The bare SQL is every statement the command runs: the count, the page and the
// lookup of the page's tags; the time of the count and page alone is printed beside it.
//
//   ninja -C <build> bench_query_bench && <build>/bin/bench_query_bench [library-folder] [runs]
//
// The library folder is made on the first run (and reused afterwards when it exists).

#include "bench_app.h"
#include "bench_clock.h"
#include "library/library.h"
#include "repository/item_repository.h"
#include "repository/item_search.h"
#include "repository/tag_repository.h"
#include "services/item_filter.h"
#include "services/item_query.h"
#include "util/ulid.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace tamsorel;
namespace fs = std::filesystem;

namespace {

using bench::ms_since;

// The number of items generate writes; with kTags, kStart and kSpan it only shapes a new library,
// not one that already exists in the folder.
constexpr int kItems = 100'000;
constexpr int kTags = 300;
constexpr int64_t kStart = 1'500'000'000;  // 2017
// Eight years of seconds (252 288 000), which still fits in an int for the cast when the import
// time is picked.
constexpr int64_t kSpan = 8 * 365 * 86'400;

// The twenty words that display names and note bodies are built from; every pick(20) indexes this
// array, so its length must stay twenty.
const char* const kWords[] = {"会議", "議事録", "写真", "旅行", "資料", "報告", "設計", "メモ", "請求書", "見積",
                              "report", "budget", "photo", "scan", "draft", "invoice", "plan", "notes", "sketch",
                              "summary"};

// Creates the library at root and writes every tag, item and item-tag row inside one transaction
// on its database.
Status generate(const fs::path& root) {
    TAM_ASSIGN(std::unique_ptr<Library> lib, create_library(root));

    // A fixed seed, so names, kinds, sizes, times and tag choices repeat from one generation to
    // the next; only the ids from new_ulid differ.
    std::mt19937_64 rng(42);
    // A number from 0 to n - 1 by modulo; n must be positive.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); };
    std::vector<std::string> tag_ids;
    return with_transaction(lib->db, [&](Connection& conn) -> Status {
        for (int t = 0; t < kTags; ++t) {
            std::string id = new_ulid();
            TAM_TRY(insert_tag(conn, Tag{id, "タグ" + std::to_string(t), std::nullopt, 0, kStart}, kStart));
            tag_ids.push_back(std::move(id));
        }
        for (int i = 0; i < kItems; ++i) {
            Item item;
            item.id = new_ulid();
            item.display_name = std::string(kWords[pick(20)]) + " " + kWords[pick(20)] + " " + std::to_string(i);
            const int k = pick(10);
            // k runs from 0 to 9: 0 to 4 give an image (half the items), 5 and 6 a document, 7 and
            // 8 a note, 9 anything else.
            item.kind = k < 5 ? ItemKind::Image : k < 7 ? ItemKind::Document : k < 9 ? ItemKind::Note : ItemKind::Other;
            item.ext = item.kind == ItemKind::Image ? "jpg" : item.kind == ItemKind::Note ? "md"
                       : item.kind == ItemKind::Document ? "pdf" : "zip";
            item.file_name = item.display_name + "." + item.ext;
            item.size = 1000 + pick(5'000'000);
            item.imported_at = kStart + pick(static_cast<int>(kSpan));
            // Modified up to thirty days before the import, and created up to thirty days before
            // that, so created <= modified <= imported always holds.
            item.modified_at = item.imported_at - pick(86'400 * 30);
            item.created_at = item.modified_at - pick(86'400 * 30);
            // About one image in three gets coordinates, in a one-degree square above 35.0 and
            // 139.0 in steps of 0.001.
            if (item.kind == ItemKind::Image && pick(3) == 0) {
                item.latitude = 35.0 + pick(1000) / 1000.0;
                item.longitude = 139.0 + pick(1000) / 1000.0;
            }
            // About one item in fifty is trashed, 100 seconds after its import; insert_item writes
            // the row first and set_items_trashed marks it afterwards.
            if (pick(50) == 0) item.trashed_at = item.imported_at + 100;
            std::string body;
            if (item.kind == ItemKind::Note) {
                // Only notes get a body, forty words long.
                for (int w = 0; w < 40; ++w) body += std::string(kWords[pick(20)]) + " ";
            }
            TAM_TRY(insert_item(conn, item, "hash", body));
            if (item.trashed_at) {
                TAM_TRY(set_items_trashed(conn, {item.id}, item.trashed_at));
            }
            std::vector<std::string> tags;
            // Zero to three tags drawn at random, so the same tag can be drawn twice for one item.
            for (int n = pick(4); n > 0; --n) tags.push_back(tag_ids[static_cast<std::size_t>(pick(kTags))]);
            // Two tags many items share, so the "and" case has work to do.
            if (pick(4) == 0) tags.push_back(tag_ids[0]);
            // Tags 0 and 1 are each added independently with a chance of one in four.
            if (pick(4) == 0) tags.push_back(tag_ids[1]);
            TAM_TRY(add_item_tag(conn, item.id, tags));
        }
        return {};
    });
}

struct Stats {
    double median = 0, p95 = 0;
};

Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    // The median is v[size / 2] and the p95 is v[size * 95 / 100], held below size; with 50 runs
    // these are v[25] and v[47].
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)]};
}

// The COUNT and page statements of the query, stepped and read, and (with `tags`) the page's
// item-tag rows, nothing more.
Status bare_sql(Library& lib, const ItemFilter& filter, bool tags, int64_t& total, std::size_t& rows) {
    // search_items returns both the total count and the page; the count goes to `total` and the
    // page's length to `rows`.
    return with_connection(lib.db, [&](Connection& conn) -> Status {
        TAM_ASSIGN(ItemSearchPage page, search_items(conn, filter, SortKey::ImportedDesc, kDefaultPageLimit, 0));
        total = page.total;
        rows = page.items.size();
        // Without tags it stops here, which gives the "count+page" column.
        if (!tags) return {};
        std::vector<std::string> ids;
        ids.reserve(page.items.size());
        for (const auto& item : page.items) ids.push_back(item.id);
        // The pairs are not used; only the time taken to load them is measured.
        TAM_ASSIGN(std::vector<ItemTagPair> pairs, load_item_tag_pairs(conn, ids));
        return {};
    });
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path root = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "tamsorel-query-bench.tamsorel";
    // At least five runs, fifty by default.
    const int runs = argc > 2 ? std::max(5, std::atoi(argv[2])) : 50;
    // A third argument picks the cases by their letters ("ad": (a) and (d)), for profiling one.
    const std::string only = argc > 3 ? argv[3] : "";

    // A library is generated only when the folder has no tamsorel.json; otherwise the existing one
    // is reused whatever its size.
    if (!fs::exists(root / "tamsorel.json")) {
        std::printf("generating %d items in %s ...\n", kItems, root.c_str());
        auto t0 = std::chrono::steady_clock::now();
        if (Status st = generate(root); !st.ok()) {
            std::fprintf(stderr, "generation failed: %s\n", st.error().message().c_str());
            return 1;
        }
        // ms_since gives milliseconds, so dividing by 1000 prints seconds.
        std::printf("generated in %.1f s\n", ms_since(t0) / 1000);
    }

    bench::BenchApp core;
    AppState& state = core.state;
    {
        auto lib = open_library(root);
        if (!lib.ok()) {
            std::fprintf(stderr, "open failed: %s\n", lib.error().message().c_str());
            return 1;
        }
        // The library is moved into the app's state, so items_query through core and bare_sql
        // below both use this one open library.
        state.library = std::move(*lib);
    }
    Library& lib = *state.library;

    // Two well-used tags for the "and" case.
    std::vector<std::string> two_tags;
    (void)with_connection(lib.db, [&](Connection& conn) -> Status {
        // The ids of the two tags with the most item rows; with fewer than two tags in use the
        // list is shorter.
        TAM_ASSIGN(two_tags, conn.query_all<std::string>(
                                 "SELECT tag_id FROM item_tags GROUP BY tag_id ORDER BY COUNT(*) DESC LIMIT 2",
                                 [](const Row& r) { return r.text(0); }));
        return {};
    });

    struct Case {
        const char* label;
        Json filter;
    };
    // A one-year window starting three years after kStart.
    const int64_t from = kStart + 3 * 365 * 86'400, to = from + 365 * 86'400;
    const std::vector<Case> cases = {
        {"(a) no filter, first page", Json::object()},
        {"(b) 3-character text \"rep\"", {{"text", "rep"}}},
        {"(c) 2-character Japanese \"会議\"", {{"text", "会議"}}},
        {"(d) two tags, and", {{"tagIds", two_tags}, {"tagMode", "and"}}},
        {"(e) modified range + kind image", {{"modifiedFrom", from}, {"modifiedTo", to}, {"kinds", {"image"}}}},
    };

    std::printf("command: %s %s %d%s%s\n", argv[0], root.c_str(), runs, only.empty() ? "" : " ", only.c_str());
    std::printf("%-36s %10s %10s %10s %10s %8s %12s %8s %8s\n", "case", "cmd med", "cmd p95", "sql med", "sql p95",
                "ratio", "count+page", "ratio", "total");
    for (const auto& c : cases) {
        // label[1] is the letter inside the parentheses, so "ad" keeps "(a) ..." and "(d) ..." and
        // skips the rest.
        if (!only.empty() && only.find(c.label[1]) == std::string::npos) continue;
        const std::string args = Json{{"filter", c.filter}}.dump();
        const ItemFilter filter = *item_filter_from_value(c.filter);
        std::vector<double> cmd, sql, count_page;
        int64_t total = 0;
        std::size_t rows = 0;
        std::size_t reply_bytes = 0;
        // Three extra rounds, whose times are dropped below.
        for (int r = 0; r < runs + 3; ++r) {
            // Alternate the two so neither gets a warmer cache.
            auto t0 = std::chrono::steady_clock::now();
            const Reply reply = core.send("items_query", args);
            const double t_cmd = ms_since(t0);
            if (!reply.ok) {
                std::fprintf(stderr, "%s failed: %s\n", c.label, reply.json.c_str());
                return 1;
            }
            reply_bytes = reply.json.size();
            double t_sql[2] = {0, 0};
            // The first pass (tags) fills t_sql[0], the full bare SQL; the second fills t_sql[1],
            // the count and page alone.
            for (const bool tags : {true, false}) {
                t0 = std::chrono::steady_clock::now();
                if (Status st = bare_sql(lib, filter, tags, total, rows); !st.ok()) {
                    std::fprintf(stderr, "bare SQL failed: %s\n", st.error().message().c_str());
                    return 1;
                }
                t_sql[tags ? 0 : 1] = ms_since(t0);
            }
            if (r >= 3) {  // the first runs warm the caches
                cmd.push_back(t_cmd);
                sql.push_back(t_sql[0]);
                count_page.push_back(t_sql[1]);
            }
        }
        const Stats a = stats(cmd), b = stats(sql), cp = stats(count_page);
        // The first ratio is the command's median over the full bare SQL; the second is over
        // count+page. Total and rows come from the last bare_sql call, and the byte count from the
        // last reply.
        std::printf("%-36s %8.2fms %8.2fms %8.2fms %8.2fms %7.2fx %10.2fms %7.2fx %8lld  (%zu rows, %zu bytes)\n",
                    c.label, a.median, a.p95, b.median, b.p95, a.median / b.median, cp.median, a.median / cp.median,
                    static_cast<long long>(total), rows, reply_bytes);
    }
    return 0;
}
