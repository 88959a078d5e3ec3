// Running a program as a benchmark's child: its time, CPU time and peak memory.
#pragma once

#include "bench_clock.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tamsorel::bench {

struct Run {
    double ms = 0;      // wall time
    double cpu_ms = 0;  // user + system time of the child (all its threads)
    long rss_kib = 0;
    bool ok = false;
};

inline double cpu_ms_of(const rusage& ru) {
    return (double(ru.ru_utime.tv_sec) + double(ru.ru_stime.tv_sec)) * 1e3 +
           (double(ru.ru_utime.tv_usec) + double(ru.ru_stime.tv_usec)) / 1e3;
}

// Runs a program with its output discarded, under /usr/bin/time, which is a fresh small process:
// its report of the program's peak memory is not inflated by this process's own memory, which a
// child forked from here would start out with. Wall and cpu time come from wait4 (time and
// the program together; time itself costs about a millisecond).
// With an empty `report` the program runs directly (no time hop) and its memory is not read.
inline Run run_child(const std::vector<std::string>& argv, const std::filesystem::path& report) {
    Run r;
    std::vector<std::string> full;
    if (!report.empty()) full = {"/usr/bin/time", "-f", "%M", "-o", report.string()};
    full.insert(full.end(), argv.begin(), argv.end());
    const auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        std::FILE* null = std::fopen("/dev/null", "w");
        if (null) {
            dup2(fileno(null), 1);
            dup2(fileno(null), 2);
        }
        std::vector<char*> args;
        for (auto& a : full) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    r.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    r.cpu_ms = cpu_ms_of(ru);
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (report.empty()) return r;
    std::ifstream in(report);
    std::string line, last;
    while (std::getline(in, line)) {
        if (!line.empty()) last = line;
    }
    r.rss_kib = std::atol(last.c_str());
    return r;
}

// A field of this process's /proc/self/status in KiB ("VmRSS:", "VmHWM:"); 0 when absent.
inline long own_status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
    }
    return 0;
}

// Runs this program again as `argv0 --scenario <work> <name>` for each name in turn, each in a
// fresh process whose memory is its own; the first that fails, or nothing.
inline const char* run_each_scenario(const char* argv0, const std::filesystem::path& work,
                                     const std::vector<const char*>& names) {
    for (const char* which : names) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::execl("/proc/self/exe", argv0, "--scenario", work.c_str(), which, static_cast<char*>(nullptr));
            std::_Exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return which;
    }
    return nullptr;
}

// A run made by run_each_scenario: its work folder, its name, and a fresh folder of its own in
// the work folder (made empty). Nothing for any other command line.
struct Scenario {
    std::filesystem::path work;
    std::string which;
    std::filesystem::path dir;
};
inline std::optional<Scenario> scenario_of(int argc, char** argv) {
    if (argc != 4 || std::string(argv[1]) != "--scenario") return std::nullopt;
    Scenario s{argv[2], argv[3], std::filesystem::path(argv[2]) / argv[3]};
    std::filesystem::remove_all(s.dir);
    std::filesystem::create_directories(s.dir);
    return s;
}

// The program `name` found in PATH; empty when it is not there.
inline std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t pos = 0;
    while (pos <= dirs.size()) {
        size_t end = dirs.find(':', pos);
        if (end == std::string::npos) end = dirs.size();
        std::filesystem::path candidate = std::filesystem::path(dirs.substr(pos, end - pos)) / name;
        if (end > pos && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        pos = end + 1;
    }
    return {};
}

}  // namespace tamsorel::bench
