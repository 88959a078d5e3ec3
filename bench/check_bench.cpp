// The integrity check of a large library while the interface goes on using it: library_check
// runs, and every 250 ms an items_query (the grid's first page) is sent, as a user scrolling or
// searching meanwhile would; each one's time to its reply, against the same query on the idle
// library (the reference).
//
//   ninja -C <build> bench_check_bench && <build>/bin/bench_check_bench [items] [folder]
//
// The library is bench_store_bench's (made on the first run in `folder`, default a folder in
// the temporary directory named by the item count, and reused): its items have no stored files,
// so the check reports every one as missing and rebuilds the full-text index with empty bodies.

#include "bench_app.h"
#include "bench_clock.h"
#include "fixture_library.h"

#include "repository/database.h"
#include "services/library_content/integrity.h"
#include "util/ulid.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace tamsorel;
namespace fs = std::filesystem;
using bench::Clock;
using bench::ms_since;
using bench::seconds_since;

namespace {

// A synchronous command, run here as the command thread would run it.
double timed_call(bench::BenchApp& core, const char* name, const std::string& args) {
    const auto t = Clock::now();
    const Reply reply = core.send(name, args);
    if (!reply.ok) {
        std::fprintf(stderr, "%s failed: %s\n", name, reply.json.c_str());
        std::exit(1);
    }
    return ms_since(t);
}

double at(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// The steps of one pass of the timed check, and the time from its start to the next pass's.
struct PassTimes {
    std::string name;
    double wall_ms = 0;
    double locked_ms = 0;
    std::size_t steps = 0;
    double longest_ms = 0;
    std::size_t over = 0;
    double slowest_commit_ms = 0;
};

// A step over 50 ms: its pass, its time and its slowest statement; the processor time of the
// thread that ran it and the pages it read into and wrote out of the connection's cache, which
// tell work inside SQLite from a wait for the disk.
struct LongStep {
    std::string pass;
    double ms;
    double statement_ms;
    std::string statement;
    double cpu_ms;
    int pages_read;
    int pages_written;
};

double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The connection's cache counter `op` since it was last read, and zeroed.
int cache_count(sqlite3* db, int op) {
    int now = 0, high = 0;
    sqlite3_db_status(db, op, &now, &high, 1);
    return now;
}

// The slowest statement of the step being timed (a commit's time holds the checkpoint it runs).
struct SlowestStatement {
    double ms = 0;
    std::string sql;
};

int record_statement(unsigned type, void* context, void* stmt, void* ns) {
    if (type != SQLITE_TRACE_PROFILE) return 0;
    auto* slowest = static_cast<SlowestStatement*>(context);
    const double ms = static_cast<double>(*static_cast<int64_t*>(ns)) / 1e6;
    if (ms <= slowest->ms) return 0;
    slowest->ms = ms;
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    slowest->sql = std::string(sql ? sql : "").substr(0, 70);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::FixtureOptions opt = bench::fixture_options_from(argc, argv);
    const fs::path root = argc > 2 ? fs::path(argv[2])
                                   : fs::temp_directory_path() /
                                         ("tamsorel-check-bench-" + std::to_string(opt.items) + ".tamsorel");
    if (!fs::exists(root / "tamsorel.json")) {
        std::printf("generating %zu items in %s ...\n", opt.items, root.c_str());
        bench::build_fixture_library(root, opt);
    }

    const fs::path config = fs::temp_directory_path() / ("tamsorel-check-bench-config-" + new_ulid());
    fs::create_directories(config);
    bench::BenchApp core(4, config);
    AppState& state = core.state;
    const std::string page_args = R"({"filter":{}})";
    timed_call(core, "library_open", Json{{"path", root.string()}}.dump());
    core.runtime.wait_idle();  // the refresh after opening

    std::vector<double> alone;
    for (int i = 0; i < 7; ++i) alone.push_back(timed_call(core, "items_query", page_args));

    // Twice: the first check finds the index wrong for every text item, the second finds nothing
    // wrong. On a new fixture the text items' entries hold bodies their absent files no longer
    // give; on a reused one their digests are spoilt first, so the first check writes as many.
    const auto spoil_text_entries = [&] {
        std::lock_guard lock(state.library_mutex);
        const Result<int64_t> spoilt = with_transaction(state.library->db, [](Connection& c) {
            return c.execute("UPDATE items_fts_digests SET digest = digest + 1 WHERE rowid IN (SELECT m.rowid FROM items_fts_map m"
                             " JOIN items i ON i.id = m.item_id WHERE i.ext IN ('md', 'txt', 'csv'))");
        });
        if (!spoilt.ok()) {
            std::fprintf(stderr, "spoiling the digests failed: %s\n", spoilt.error().text().c_str());
            std::exit(1);
        }
    };
    struct Run {
        double seconds = 0;
        Json report;
        std::vector<double> during;
    };
    std::vector<Run> checks;
    for (int round = 0; round < 2; ++round) {
        if (round == 0) spoil_text_entries();
        Run run;
        std::promise<Reply> replied;
        auto reply = replied.get_future();
        const auto started = Clock::now();
        core.dispatcher.dispatch(core.app, CommandRequest{"library_check", Payload{"{}", false},
                                                          [&](Reply r) { replied.set_value(std::move(r)); }});
        while (reply.wait_for(std::chrono::milliseconds(250)) != std::future_status::ready) {
            run.during.push_back(timed_call(core, "items_query", page_args));
        }
        run.seconds = seconds_since(started);
        const Reply report = reply.get();
        if (!report.ok) {
            std::fprintf(stderr, "library_check failed: %s\n", report.json.c_str());
            return 1;
        }
        run.report = Json::parse(report.json);
        core.runtime.wait_idle();
        checks.push_back(std::move(run));
    }

    // The check once more with every step it takes under the lock timed (nothing else runs), with
    // the text items' entries to write again as in the first check.
    spoil_text_entries();
    std::vector<double> steps;
    std::vector<PassTimes> passes;
    std::vector<LongStep> long_steps;
    double check_s = 0;
    {
        std::lock_guard lock(state.library_mutex);
        Library& library = *state.library;
        sqlite3* raw = with_connection(library.db, [](Connection& c) -> Result<sqlite3*> { return c.raw(); }).value();
        SlowestStatement slowest;
        sqlite3_trace_v2(raw, SQLITE_TRACE_PROFILE, record_statement, &slowest);
        std::map<std::string, std::size_t> pass_at;
        PassTimes* pass = nullptr;
        auto pass_started = Clock::now();
        const auto close_pass = [&] {
            if (pass) pass->wall_ms += ms_since(pass_started);
            pass_started = Clock::now();
        };
        const CheckPassStarted on_pass = [&](const char* name) {
            close_pass();
            auto [it, added] = pass_at.try_emplace(name, passes.size());
            if (added) passes.push_back(PassTimes{name});
            pass = &passes[it->second];
        };
        const LibraryStep timed_step = [&](const std::function<void(Library&)>& step) {
            slowest = {};
            cache_count(raw, SQLITE_DBSTATUS_CACHE_MISS);
            cache_count(raw, SQLITE_DBSTATUS_CACHE_WRITE);
            const double cpu = thread_cpu_ms();
            const auto t = Clock::now();
            step(library);
            const double ms = ms_since(t);
            const double cpu_ms = thread_cpu_ms() - cpu;
            steps.push_back(ms);
            PassTimes& p = pass ? *pass : passes.emplace_back(PassTimes{"(before the first pass)"});
            if (!pass) pass = &p;
            p.locked_ms += ms;
            ++p.steps;
            p.longest_ms = std::max(p.longest_ms, ms);
            if (slowest.sql.rfind("COMMIT", 0) == 0) p.slowest_commit_ms = std::max(p.slowest_commit_ms, slowest.ms);
            if (ms > 50) {
                ++p.over;
                long_steps.push_back({p.name, ms, slowest.ms, slowest.sql, cpu_ms,
                                      cache_count(raw, SQLITE_DBSTATUS_CACHE_MISS),
                                      cache_count(raw, SQLITE_DBSTATUS_CACHE_WRITE)});
            }
            return true;
        };
        const auto t = Clock::now();
        if (!check_integrity_in_steps(timed_step, on_pass).ok()) {
            std::fprintf(stderr, "the timed check failed\n");
            return 1;
        }
        close_pass();
        check_s = seconds_since(t);
        sqlite3_trace_v2(raw, 0, nullptr, nullptr);
    }
    {
        std::lock_guard lock(state.library_mutex);
        state.library.reset();
    }
    fs::remove_all(config);

    std::printf("command: %s", argv[0]);
    for (int i = 1; i < argc; ++i) std::printf(" %s", argv[i]);
    std::printf("\nlibrary: %s\n", root.c_str());
    for (std::size_t i = 0; i < checks.size(); ++i) {
        const Run& run = checks[i];
        std::printf("library_check %s: %.1f s (target 141 s; missing %zu, ftsRebuilt %s, refreshed %s)\n",
                    i == 0 ? "first" : "again", run.seconds, run.report["missing"].size(),
                    run.report["ftsRebuilt"].dump().c_str(), run.report["refreshed"].dump().c_str());
        if (run.during.empty()) {
            std::printf("  no items_query was sent during the check\n");
            continue;
        }
        std::printf("  items_query during it, %zu sent: median %.1f ms, p95 %.1f ms (target 200), max %.1f ms (target 1000)\n",
                    run.during.size(), at(run.during, 0.5), at(run.during, 0.95), at(run.during, 1.0));
    }
    std::printf("  reference: the same query on the idle library, median of %zu: %.1f ms\n", alone.size(),
                at(alone, 0.5));
    double locked = 0;
    std::size_t over = 0;
    for (double ms : steps) {
        locked += ms;
        if (ms > 50) ++over;
    }
    std::printf("the check alone, its steps timed (the text items' entries written again): %.1f s, %zu steps holding the library %.1f s in all, the longest %.1f ms,"
                " %zu over 50 ms (target 0); the rest (%.1f s) looks at files with no lock held\n",
                check_s, steps.size(), locked / 1000, steps.empty() ? 0.0 : at(steps, 1.0), over, check_s - locked / 1000);
    std::printf("  by pass (time from its start to the next one's; of it, under the lock):\n");
    for (const PassTimes& p : passes) {
        std::printf("  %-22s %7.2f s, locked %6.2f s in %6zu steps, longest %6.1f ms, %zu over 50 ms, slowest commit %.1f ms\n",
                    p.name.c_str(), p.wall_ms / 1000, p.locked_ms / 1000, p.steps, p.longest_ms, p.over,
                    p.slowest_commit_ms);
    }
    std::sort(long_steps.begin(), long_steps.end(), [](const LongStep& a, const LongStep& b) { return a.ms > b.ms; });
    for (std::size_t i = 0; i < std::min<std::size_t>(long_steps.size(), 10); ++i) {
        const LongStep& s = long_steps[i];
        std::printf("  over 50 ms: %.1f ms in %s (processor %.1f ms, %d pages read, %d written), slowest statement %.1f ms: %s\n",
                    s.ms, s.pass.c_str(), s.cpu_ms, s.pages_read, s.pages_written, s.statement_ms, s.statement.c_str());
    }
    return 0;
}
