// Tagging and trashing 10 000 items of a large library through the dispatcher, each followed by
// the calls the interface makes to refresh what the action changed, against the write's SQL
// alone (the same repository statements in one transaction, nothing else), in one run.
//
//   ninja -C <build> bench_bulk_bench && <build>/bin/bench_bulk_bench <library> [runs]
//
// The library is one that bench_ui_library wrote (`bench_ui_library /tmp/lib500k.tamsorel 500000`).
// Each run is undone before the next (not timed). Refreshes, as ui/src/lib does them:
// - tagging from the inspector: tags_list and tag_groups_list (the tag store), items_tags of the
//   selection (its chips);
// - trashing: the first page (items_page), tags_list, then the count (items_count).

#include "bench_app.h"
#include "bench_clock.h"
#include "fixture_library.h"
#include "library/library.h"
#include "repository/item_repository.h"
#include "repository/tag_repository.h"
#include "util/clock.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace tamsorel;
using bench::must;
namespace fs = std::filesystem;

// Every statement the program's code prepares comes through here (the benchmark is linked with
// -Wl,--wrap=sqlite3_prepare_v2; statements SQLite prepares for itself are not counted).
std::atomic<uint64_t> g_prepared{0};
extern "C" int __real_sqlite3_prepare_v2(sqlite3* db, const char* sql, int n, sqlite3_stmt** stmt, const char** tail);
extern "C" int __wrap_sqlite3_prepare_v2(sqlite3* db, const char* sql, int n, sqlite3_stmt** stmt, const char** tail) {
    g_prepared.fetch_add(1, std::memory_order_relaxed);
    return __real_sqlite3_prepare_v2(db, sql, n, stmt, tail);
}

namespace {

using bench::Clock;
using bench::median;
using bench::ms_since;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <library> [runs]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::printf("command: %s %s %d\n", argv[0], argv[1], runs);

    bench::BenchApp core;
    core.state.library = must(open_library(argv[1]));
    Library& lib = *core.state.library;

    auto call = [&](const char* name, const Json& args) -> Json {
        const Reply reply = core.send(name, args.dump());
        if (!reply.ok) {
            std::fprintf(stderr, "%s failed: %s\n", name, reply.json.c_str());
            std::exit(1);
        }
        return Json::parse(reply.json);
    };

    // The 10 000 newest live items (the top of the grid) and a tag none of them carries.
    const Json first = call("items_page", {{"filter", Json::object()}, {"limit", 1}});
    (void)first;
    std::vector<std::string> ids = must(with_connection(lib.db, [](Connection& c) {
        return c.query_all<std::string>(
            "SELECT id FROM items WHERE trashed_at IS NULL ORDER BY imported_at DESC, id DESC LIMIT 10000",
            [](const Row& r) { return r.text(0); });
    }));
    const std::string tag = call("tag_create", {{"name", "bench bulk tag"}})["id"];
    const std::vector<std::string> tags = {tag};
    std::printf("library %s: %zu items selected, tag %s\n", argv[1], ids.size(), tag.c_str());

    std::vector<double> tag_cmd, tag_write, tag_sql, trash_cmd, trash_write, trash_sql, list_ms;
    // Each call of the two actions on its own, by action and command, for the breakdown.
    std::map<std::string, std::vector<double>> phases;
    std::vector<std::string> phase_order;
    auto timed = [&](bool keep, const std::string& action, const char* name, const Json& args) {
        const auto t = Clock::now();
        call(name, args);
        const double ms = ms_since(t);
        if (!keep) return;
        const std::string key = action + " " + name;
        if (!phases.count(key)) phase_order.push_back(key);
        phases[key].push_back(ms);
    };
    const uint64_t prepared_before = g_prepared.load();
    for (int r = 0; r < runs + 1; ++r) {
        const bool keep = r > 0;  // the first run warms the caches
        // Tagging.
        auto t0 = Clock::now();
        timed(keep, "tag", "items_add_tags", {{"itemIds", ids}, {"tagIds", tags}});
        const double write = ms_since(t0);
        timed(keep, "tag", "tags_list", Json::object());
        timed(keep, "tag", "tag_groups_list", Json::object());
        timed(keep, "tag", "items_tags", {{"itemIds", ids}});
        const double with_refresh = ms_since(t0);
        call("items_remove_tags", {{"itemIds", ids}, {"tagIds", tags}});

        t0 = Clock::now();
        must(with_transaction(lib.db, [&](Connection& c) -> Result<bool> {
            for (const auto& id : ids) TAM_TRY(add_item_tag(c, id, tags));
            TAM_TRY(touch_tags(c, tags, now_unix_seconds()));
            return true;
        }));
        const double sql = ms_since(t0);
        must(with_transaction(lib.db, [&](Connection& c) -> Result<bool> {
            TAM_TRY(remove_item_tags(c, ids, tags));
            return true;
        }));
        if (keep) {
            tag_cmd.push_back(with_refresh);
            tag_write.push_back(write);
            tag_sql.push_back(sql);
        }

        // Trashing.
        t0 = Clock::now();
        timed(keep, "trash", "items_trash", {{"ids", ids}});
        const double trash_write_ms = ms_since(t0);
        timed(keep, "trash", "items_page", {{"filter", Json::object()}, {"limit", 200}});
        timed(keep, "trash", "tags_list", Json::object());
        timed(keep, "trash", "items_count", {{"filter", Json::object()}});
        const double trash_refresh = ms_since(t0);
        call("items_restore", {{"ids", ids}});

        t0 = Clock::now();
        must(with_transaction(lib.db, [&](Connection& c) { return set_items_trashed(c, ids, now_unix_seconds()); }));
        const double trash_sql_ms = ms_since(t0);
        must(with_transaction(lib.db, [&](Connection& c) { return set_items_trashed(c, ids, std::nullopt); }));
        if (keep) {
            trash_cmd.push_back(trash_refresh);
            trash_write.push_back(trash_write_ms);
            trash_sql.push_back(trash_sql_ms);
        }

        t0 = Clock::now();
        call("tags_list", Json::object());
        if (keep) list_ms.push_back(ms_since(t0));
    }
    call("tag_delete", {{"id", tag}});
    const uint64_t prepared = g_prepared.load() - prepared_before;

    const double tc = median(tag_cmd), ts = median(tag_sql), xc = median(trash_cmd), xs = median(trash_sql);
    std::printf("medians of %d runs\n", runs);
    std::printf("tag 10000 items + refresh  %9.1f ms  (command alone %.1f ms)  write's SQL alone %9.1f ms  ratio %.2f (target 1.5)\n",
                tc, median(tag_write), ts, tc / ts);
    std::printf("trash 10000 items + refresh%9.1f ms  (command alone %.1f ms)  write's SQL alone %9.1f ms  ratio %.2f (target 1.5)\n",
                xc, median(trash_write), xs, xc / xs);
    std::printf("tags_list                  %9.2f ms  (target 50)\n", median(list_ms));
    std::printf("each call (median, with the benchmark's own JSON text of the arguments and reply):\n");
    for (const auto& key : phase_order) std::printf("  %-26s %9.1f ms\n", key.c_str(), median(phases[key]));
    std::printf("statements prepared by the program over the %d runs: %llu (%d items tagged, untagged, trashed and\n"
                "  restored per run through the commands and by the SQL alone)\n",
                runs + 1, static_cast<unsigned long long>(prepared), static_cast<int>(ids.size()));

    // The tag list's counts as they were taken before they were kept (every item-tag row, less
    // those of trashed items), for comparison.
    std::vector<double> old_ms;
    for (int r = 0; r < 3; ++r) {
        const auto t0 = Clock::now();
        must(with_connection(lib.db, [](Connection& c) {
            return c.query_all<TagWithCount>(
                "SELECT t.id, t.name, t.group_id, t.sort_order, t.last_used_at,"
                " COALESCE(a.n, 0) - COALESCE(x.n, 0) AS item_count FROM tags t"
                " LEFT JOIN (SELECT tag_id, COUNT(*) AS n FROM item_tags GROUP BY tag_id) a ON a.tag_id = t.id"
                " LEFT JOIN (SELECT it.tag_id, COUNT(*) AS n FROM items i CROSS JOIN item_tags it ON it.item_id = i.id"
                " WHERE i.trashed_at IS NOT NULL GROUP BY it.tag_id) x ON x.tag_id = t.id"
                " ORDER BY t.sort_order, t.name COLLATE NOCASE",
                read_tag_with_count_row);
        }));
        old_ms.push_back(ms_since(t0));
    }
    std::printf("  reference: the counts taken from the rows (the tag list before) %.1f ms\n", median(old_ms));
    return 0;
}
