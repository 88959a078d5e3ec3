// tamsorel-migrate on generated Eagle libraries of small items (5 000 and 50 000 by default:
// eagle_fixture.h), each against the floor of `cp -r` of the item folders plus `b3sum` of the
// original files: pairs run in turns on two of the processors this process may use, then on all
// of them. Beside each migration: the time of a 200-item progress step near 10 % and near 75 %
// of the run (what grows with the library shows there) and the tool's peak memory. A ratio over
// 1.5x the floor is flagged.
//
//   ninja -C <build> bench_migrate_bench tamsorel-migrate &&
//     <build>/bin/bench_migrate_bench [work-folder] [--items 5000,50000] [--pairs 3] [--two-cores-only]
//
// The Eagle libraries are made on the first run in the work folder (default: a folder in the
// temporary directory) and reused afterwards; tamsorel-migrate is taken from beside this program.

#include "bench_clock.h"
#include "bench_floor.h"
#include "eagle_fixture.h"
#include "library/library.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using tamsorel::bench::Clock;
using tamsorel::bench::seconds_since;

namespace {

constexpr double kTargetRatio = 1.5;
constexpr int kProgressEvery = 200;

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

double time_shell(const std::string& command) {
    const auto t = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
    return seconds_since(t);
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// One run of the tool: its time, the times at which its progress lines came (seconds from its
// start), its peak memory and its summary line.
struct MigrationRun {
    double seconds = 0;
    std::vector<double> progress_at;
    long peak_kib = 0;
    std::string summary;
};

MigrationRun run_migration_tool(const fs::path& tool, const fs::path& eagle, const fs::path& target,
                                const fs::path& out_file) {
    int err_pipe[2];
    if (pipe(err_pipe) != 0) std::exit(1);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    posix_spawn_file_actions_addclose(&fa, err_pipe[0]);
    posix_spawn_file_actions_addclose(&fa, err_pipe[1]);
    std::vector<std::string> argv = {tool.string(), eagle.string(), target.string()};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    MigrationRun run;
    const auto started = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) std::exit(1);
    posix_spawn_file_actions_destroy(&fa);
    close(err_pipe[1]);
    // Each progress line starts with "... "; the time it arrived is close enough to when it was
    // written (the tool flushes it at once).
    std::string pending;
    char buf[4096];
    for (ssize_t n; (n = read(err_pipe[0], buf, sizeof buf)) > 0;) {
        const double at = seconds_since(started);
        pending.append(buf, size_t(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
            if (pending.compare(0, 4, "... ") == 0) run.progress_at.push_back(at);
        }
    }
    close(err_pipe[0]);
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    run.seconds = seconds_since(started);
    run.peak_kib = ru.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "tamsorel-migrate failed (status %d)\n", status);
        std::exit(1);
    }
    std::ifstream out(out_file);
    std::getline(out, run.summary);
    return run;
}

// The median time of the progress steps around `fraction` of the run (five steps), in ms.
double step_ms_near(const std::vector<double>& at, double fraction) {
    if (at.size() < 7) return 0;
    const size_t middle = std::min(at.size() - 3, std::max<size_t>(3, size_t(fraction * double(at.size()))));
    std::vector<double> steps;
    for (size_t i = middle - 2; i <= middle + 2; ++i) steps.push_back((at[i] - at[i - 1]) * 1e3);
    return tamsorel::bench::median(steps);
}

struct Options {
    fs::path work = fs::temp_directory_path() / "tamsorel-migrate-bench";
    std::vector<int> counts = {5000, 50000};
    int pairs = 3;
    bool two_cores_only = false;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--items" && i + 1 < argc) {
            o.counts.clear();
            std::stringstream list(argv[++i]);
            for (std::string n; std::getline(list, n, ',');) o.counts.push_back(std::atoi(n.c_str()));
        } else if (a == "--pairs" && i + 1 < argc) {
            o.pairs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--two-cores-only") {
            o.two_cores_only = true;
        } else {
            o.work = a;
        }
    }
    return o;
}

void print_run_shape(const char* setting, const MigrationRun& run, int items) {
    const double early = step_ms_near(run.progress_at, 0.10), late = step_ms_near(run.progress_at, 0.75);
    std::printf("  %s, the last run: %d items in %.3f s (%s); a %d-item step %.0f ms near 10 %%, %.0f ms near 75 %% "
                "(%.2fx); peak memory %ld MiB\n",
                setting, items, run.seconds, run.summary.c_str(), kProgressEvery, early, late,
                early > 0 ? late / early : 0.0, run.peak_kib / 1024);
}

void print_pair(const char* setting, const tamsorel::bench::FloorPair& m, int pairs, std::vector<std::string>& over) {
    tamsorel::bench::print_floor_pair("  tamsorel-migrate against cp -r + b3sum", setting, m, pairs);
    if (m.ratio > kTargetRatio) {
        char line[160];
        std::snprintf(line, sizeof line, "%s: %.2fx", setting, m.ratio);
        over.push_back(line);
        std::printf("  ^ OVER THE TARGET of %.1fx\n", kTargetRatio);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    const fs::path tool = fs::read_symlink("/proc/self/exe").parent_path() / "tamsorel-migrate";
    if (!fs::exists(tool)) {
        std::fprintf(stderr, "build tamsorel-migrate first: %s\n", tool.c_str());
        return 1;
    }
    fs::create_directories(o.work);
    std::string command = argv[0];
    for (int i = 1; i < argc; ++i) command += std::string(" ") + argv[i];
    std::printf("command: %s\nload average at the start: %s\n", command.c_str(), load_average().c_str());

    const std::vector<int> two = tamsorel::bench::two_cpus();
    const std::string two_setting =
        two.empty() ? "two cores (not available)"
                    : "two cores (cpus " + std::to_string(two[0]) + "," + std::to_string(two[1]) + ")";
    const std::string all_setting = std::to_string(tamsorel::bench::usable_cpus()) + " cores";
    std::vector<std::string> over;

    for (const int items : o.counts) {
        const fs::path eagle = o.work / ("Bench-" + std::to_string(items) + ".library");
        tamsorel::bench::ensure_eagle_library(eagle, items);
        std::system("sync");
        const fs::path copy = o.work / "cp-copy";
        const fs::path target = o.work / "Target.tamsorel";
        auto floor_step = [&] {
            fs::remove_all(copy);
            std::system("sync");
            const double cp_s = time_shell("cp -r " + q(eagle / "images") + " " + q(copy));
            const double b3_s = time_shell("find " + q(eagle / "images") +
                                           " -type f ! -name metadata.json ! -name '*_thumbnail.*' -print0 |"
                                           " xargs -0 b3sum > /dev/null");
            fs::remove_all(copy);
            return cp_s + b3_s;
        };
        MigrationRun last;
        auto migrate_step = [&] {
            fs::remove_all(target);
            if (!tamsorel::create_library(target).ok()) {  // closed again at once: the tool opens it
                std::fprintf(stderr, "cannot create %s\n", target.c_str());
                std::exit(1);
            }
            std::system("sync");
            last = run_migration_tool(tool, eagle, target, o.work / "migrate.out");
            fs::remove_all(target);
            return last.seconds;
        };
        std::printf("\n%d items (%s):\n", items, eagle.c_str());
        std::fflush(stdout);
        const auto on_two = tamsorel::bench::compare_with_floor(o.pairs, two, floor_step, migrate_step);
        print_pair(two_setting.c_str(), on_two, o.pairs, over);
        print_run_shape(two_setting.c_str(), last, items);
        std::fflush(stdout);
        if (!o.two_cores_only) {
            const auto on_all = tamsorel::bench::compare_with_floor(o.pairs, {}, floor_step, migrate_step);
            print_pair(all_setting.c_str(), on_all, o.pairs, over);
            print_run_shape(all_setting.c_str(), last, items);
        }
        std::fflush(stdout);
    }
    std::printf("\nload average at the end: %s\n", load_average().c_str());
    if (over.empty()) {
        std::printf("every ratio within %.1fx the floor\n", kTargetRatio);
    } else {
        for (const std::string& o_line : over) std::printf("OVER %.1fx: %s\n", kTargetRatio, o_line.c_str());
    }
    return 0;
}
