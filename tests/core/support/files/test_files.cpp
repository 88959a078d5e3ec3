/*
 * File helpers for tests, built on std::filesystem, iostreams and POSIX stat/utimensat; reading
 * and listing report problems as empty results rather than errors.
 */
#include "test_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tamsorel::testing {
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, std::string_view content) {
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

int64_t mtime_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    // Only the seconds part of st_mtim is kept, so a time of 12.9 s reads as 12.
    return static_cast<int64_t>(st.st_mtim.tv_sec);
}

void set_mtime(const fs::path& path, int64_t seconds, long nanoseconds) {
    // Access and modification times are both set to the same instant.
    const struct timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds},
                                      {static_cast<time_t>(seconds), nanoseconds}};
    // ASSERT_EQ in a void function returns from set_mtime only; the calling test goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

bool entry_exists(const fs::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts; with ec set, a missing path
    // yields a not-found status and so false.
    return fs::exists(fs::symlink_status(path, ec));
}

std::vector<fs::path> entries_of(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
    return out;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : entries_of(dir)) names.push_back(e.filename().string());
    // Directory order is unspecified, hence the sort.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace tamsorel::testing
