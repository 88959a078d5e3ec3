#pragma once
// Files as the tests read, write and inspect them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tamsorel::testing {

// A whole file ("" when it cannot be read), and a file written whole (its folders made).
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

// A file's modification time in whole seconds; -1 when it cannot be read.
int64_t mtime_of(const std::filesystem::path& path);
// Sets a file's access and modification times (fails the test when it cannot).
void set_mtime(const std::filesystem::path& path, int64_t seconds, long nanoseconds = 0);

// Whether anything is at `path`, a link included (links not followed).
bool entry_exists(const std::filesystem::path& path);
// Files and folders directly in `dir`.
std::vector<std::filesystem::path> entries_of(const std::filesystem::path& dir);
// The names of those entries, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir);

}  // namespace tamsorel::testing
