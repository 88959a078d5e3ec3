// Tagging and trashing 10 000 items of a large library through the dispatcher, each followed by
// the calls the interface makes to refresh what the action changed, against the write's SQL
// alone (the same repository statements in one transaction, nothing else), in one run.
//
//   ninja -C <build> bench_bulk_bench && <build>/bin/bench_bulk_bench <library> [runs] [--cost]
//
// With --cost, the writes' statements alone (trash, restore, tag, untag, and the permanent
// delete of the trashed items) on two copies of the database, in turns: as the program keeps it,
// and without the indexes on items beyond the schema's and the trashed items' one (the
// reference: what the writes cost before those indexes); target 1.3x. The delete's reference
// runs the statements the program ran before those indexes (two an item); the program's own
// (two for the batch) run on a third copy without the indexes as well, printed beside.
//
// The library is one that bench_ui_library wrote (`bench_ui_library /tmp/lib500k.tamsorel 500000`).
// Each run is undone before the next (not timed). Refreshes, as ui/src/lib does them:
// - tagging from the inspector: tags_list and tag_groups_list (the tag store), items_tags of the
//   selection (its chips);
// - trashing: the first page (items_page), tags_list, then the count (items_count).

#include "bench_app.h"
#include "bench_clock.h"
#include "database_copy.h"
#include "per_item_delete.h"
#include "schema_indexes.h"
#include "bench_targets.h"
#include "fixture_library.h"
#include "library/library.h"
#include "repository/item_repository.h"
#include "repository/tag_repository.h"
#include "repository/wal_checkpoints.h"
#include "util/clock.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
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
using bench::copy_database;
using bench::median;
using bench::ms_since;

// The indexes on items of the schema, and the trashed items' one, which the program had before
// it kept indexes for the sort orders.
const std::set<std::string> kIndexesBefore = {"idx_items_kind", "idx_items_imported", "idx_items_created",
                                              "idx_items_hash", "idx_items_trashed"};

// Drops every other index on items (the connection is used as it is after that: an open would
// make them again).
void drop_later_indexes(Connection& conn) {
    for (const auto& name : must(conn.query_all<std::string>(
             "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'items' AND sql IS NOT NULL",
             [](const Row& r) { return r.text(0); }))) {
        if (!kIndexesBefore.count(name)) must(conn.execute("DROP INDEX " + name));
    }
    bench::make_schema_order_indexes(conn);
}

// The writes' statements alone, each in one transaction, on both copies in turns.
void index_cost(const fs::path& library, const std::vector<std::string>& ids, int runs, bench::Targets& targets) {
    const fs::path folder = fs::temp_directory_path() / "tamsorel-bulk-bench";
    fs::create_directories(folder);
    std::printf("\nthe writes' statements on copies of the database (in %s), with the indexes as kept and\n"
                "without those beyond the schema's and the trashed items' one (the reference)\n",
                folder.c_str());
    const fs::path with_db = copy_database(library, folder, "with.db");
    const fs::path without_db = copy_database(library, folder, "without.db");
    auto with = must(open_database(with_db));
    auto without = must(open_database(without_db));
    drop_later_indexes(*without);
    const std::string tag = new_ulid();
    for (Connection* c : {with.get(), without.get()}) must(insert_tag(*c, Tag{tag, "bench cost tag", {}, 0, 0}, 1700000000));
    std::printf("indexes on items kept:");
    for (const auto& n : must(with->query_all<std::string>(
             "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'items' AND sql IS NOT NULL",
             [](const Row& r) { return r.text(0); }))) {
        std::printf(" %s", n.c_str());
    }
    std::printf("\n");
    const std::vector<std::string> tags = {tag};
    // The time of the statements and of the commit (which checkpoints the log when it has
    // grown past 1 000 frames), apart.
    std::map<std::string, std::vector<double>> commits;
    auto in_transaction = [&](Connection& c, auto&& work, const char* what = "") {
        const auto t0 = Clock::now();
        must(c.execute("BEGIN IMMEDIATE"));
        work(c);
        const auto t1 = Clock::now();
        must(c.execute("COMMIT"));
        commits[std::string(what) + (&c == with.get() ? " as kept" : &c == without.get() ? " before" : " without, program's statements")]
            .push_back(ms_since(t1));
        return ms_since(t0);
    };
    auto trash_set = [&](Connection& c, const std::vector<std::string>& set) {
        return in_transaction(c, [&](Connection& x) { (void)must(set_items_trashed(x, set, now_unix_seconds())); }, "trash");
    };
    auto trash = [&](Connection& c) { return trash_set(c, ids); };
    auto restore = [&](Connection& c) {
        return in_transaction(c, [&](Connection& x) { (void)must(set_items_trashed(x, ids, std::nullopt)); }, "restore");
    };
    auto tag_them = [&](Connection& c) {
        return in_transaction(c, [&](Connection& x) {
            for (const auto& id : ids) must(add_item_tag(x, id, tags));
            must(touch_tags(x, tags, now_unix_seconds()));
        }, "tag");
    };
    auto untag_them = [&](Connection& c) {
        return in_transaction(c, [&](Connection& x) { must(remove_item_tags(x, ids, tags)); }, "untag");
    };
    struct Write {
        const char* name;
        std::vector<double> with_ms, without_ms;
    };
    Write writes[] = {{"trash", {}, {}}, {"restore", {}, {}}, {"tag", {}, {}}, {"untag", {}, {}}};
    for (int r = 0; r < runs + 1; ++r) {
        for (Connection* c : {with.get(), without.get()}) {
            const double ms[] = {trash(*c), restore(*c), tag_them(*c), untag_them(*c)};
            if (r == 0) continue;  // the first run reads the pages into the cache
            for (std::size_t w = 0; w < std::size(writes); ++w) (c == with.get() ? writes[w].with_ms : writes[w].without_ms).push_back(ms[w]);
        }
    }
    // The permanent delete of trashed items: each run deletes another 10 000 (the next newest),
    // trashed just before (not counted), the first run not counted either. As the command runs
    // it: its commit leaves the log as it is, and the log is checkpointed after it from a
    // connection of its own, with no lock held (timed apart). The reference is what the delete
    // cost before the order indexes: the per-item statements the program ran then, on the copy
    // without those indexes; the program's statements run on a second such copy too, so that
    // what the statements gained and what the indexes cost are both seen.
    const fs::path bare_db = copy_database(library, folder, "without-now.db");
    auto bare = must(open_database(bare_db));
    drop_later_indexes(*bare);
    Write del{"delete (trashed)", {}, {}};
    Write del_checkpoint{"the delete's checkpoint", {}, {}};
    std::vector<double> bare_ms, bare_checkpoint_ms;
    auto hold_back = [](void*, sqlite3*, const char*, int) { return SQLITE_OK; };
    struct DeleteCopy {
        Connection* conn;
        fs::path db;
        bool per_item;  // the statements of before
        std::vector<double>* ms;
        std::vector<double>* checkpoint_ms;
        const char* what;
    };
    const DeleteCopy copies[] = {{with.get(), with_db, false, &del.with_ms, &del_checkpoint.with_ms, "delete"},
                                 {without.get(), without_db, true, &del.without_ms, &del_checkpoint.without_ms, "delete"},
                                 {bare.get(), bare_db, false, &bare_ms, &bare_checkpoint_ms, "delete"}};
    for (int r = 0; r < runs + 1; ++r) {
        const std::vector<std::string> set = must(with->query_all<std::string>(
            "SELECT id FROM items WHERE trashed_at IS NULL ORDER BY imported_at DESC, id DESC LIMIT 10000 OFFSET ?1",
            [](const Row& row) { return row.text(0); }, int64_t{10000}));
        for (const DeleteCopy& copy : copies) {
            Connection& c = *copy.conn;
            (void)trash_set(c, set);
            sqlite3_wal_hook(c.raw(), hold_back, nullptr);
            const double ms = in_transaction(c, [&](Connection& x) {
                if (copy.per_item) {
                    for (const auto& id : set) bench::delete_item_as_before(x, id);
                } else {
                    must(delete_items(x, set));
                }
            }, copy.what);
            sqlite3_wal_autocheckpoint(c.raw(), kCheckpointFrames);
            const auto t0 = Clock::now();
            must(must(WalCheckpointer::open(copy.db)).checkpoint());
            const double checkpoint_ms = ms_since(t0);
            if (r > 0) copy.ms->push_back(ms);
            if (r > 0) copy.checkpoint_ms->push_back(checkpoint_ms);
        }
    }
    std::printf("%-22s %12s %12s %8s   (medians of %d)\n", "10 000 items", "as kept", "before", "ratio", runs);
    for (const Write* w : {&writes[0], &writes[1], &writes[2], &writes[3], &del}) {
        const double a = median(w->with_ms), b = median(w->without_ms);
        std::printf("%-22s %10.1fms %10.1fms %7.2fx%s\n", w->name, a, b, a / b,
                    targets.check(std::string(w->name) + " of 10 000 against before the indexes", a / b, 1.3).c_str());
    }
    std::printf("%-22s %10.1fms %10.1fms %7.2fx  (after the command, no lock held)\n", del_checkpoint.name,
                median(del_checkpoint.with_ms), median(del_checkpoint.without_ms),
                median(del_checkpoint.with_ms) / median(del_checkpoint.without_ms));
    std::printf("the delete's \"before\" runs the per-item statements of before (two an item) without the\n"
                "indexes; the program's statements (two for the batch) without them: %.1f ms (as kept %.2fx),\n"
                "its checkpoint %.1f ms (as kept %.2fx)\n",
                median(bare_ms), median(del.with_ms) / median(bare_ms), median(bare_checkpoint_ms),
                median(del_checkpoint.with_ms) / median(bare_checkpoint_ms));
    std::printf("of which the commit (median, all runs):");
    for (const auto& [what, ms] : commits) std::printf("  %s %.1f ms", what.c_str(), median(ms));
    std::printf("\n");
    with.reset();
    without.reset();
    bare.reset();
    fs::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <library> [runs]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const bool with_cost = argc > 3 && std::string(argv[3]) == "--cost";
    std::printf("command: %s %s %d%s\n", argv[0], argv[1], runs, with_cost ? " --cost" : "");
    bench::Targets targets;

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
    std::printf("tag 10000 items + refresh  %9.1f ms  (command alone %.1f ms)  write's SQL alone %9.1f ms  ratio %.2f (target 1.5)%s\n",
                tc, median(tag_write), ts, tc / ts, targets.check("tag + refresh against its SQL", tc / ts, 1.5).c_str());
    std::printf("trash 10000 items + refresh%9.1f ms  (command alone %.1f ms)  write's SQL alone %9.1f ms  ratio %.2f (target 1.5)%s\n",
                xc, median(trash_write), xs, xc / xs, targets.check("trash + refresh against its SQL", xc / xs, 1.5).c_str());
    std::printf("tags_list                  %9.2f ms  (target 50)%s\n", median(list_ms),
                targets.check("tags_list", median(list_ms), 50, " ms").c_str());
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
    if (with_cost) {
        core.state.library.reset();  // closed, so the database file is whole
        index_cost(argv[1], ids, runs, targets);
    }
    return targets.summary();
}
