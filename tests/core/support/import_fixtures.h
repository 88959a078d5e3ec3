#pragma once
// Helpers of the import tests: libraries on temporary folders, files, shell tools.

#include "library/library.h"
#include "library_builder.h"
#include "test_support.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tamsorel::testing {

// Makes a library in the harness's folder and installs it as the open library.
inline std::filesystem::path install_new_library(CommandHarness& harness, std::string_view name = "lib.tamsorel") {
    return install_test_library(harness, name);
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) { write_file(path, bytes); }
inline std::string read_bytes(const std::filesystem::path& path) { return read_file(path); }

// Runs a shell command line; true when it exits 0. Output is discarded.
bool sh(const std::string& command);
// Single-quotes a path for the shell.
std::string quoted(const std::filesystem::path& path);
// The digest printed by b3sum for a file.
std::string b3sum_of(const std::filesystem::path& path);

// A JPEG of w×h made with ImageMagick, optionally tagged with exiftool.
struct PhotoSpec {
    int width = 40;
    int height = 30;
    std::string color = "red";
    std::optional<int> orientation;
    std::optional<std::pair<double, double>> gps;     // latitude, longitude (signed)
    std::optional<std::string> date_time_original;    // "YYYY:MM:DD HH:MM:SS"
    std::optional<std::string> offset_time_original;  // "+09:00"
};
void make_photo(const std::filesystem::path& path, const PhotoSpec& spec);

// Sets an environment variable for the lifetime of the object (restores the old value).
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Files and folders directly in `dir`.
std::vector<std::filesystem::path> entries_of(const std::filesystem::path& dir);


}  // namespace tamsorel::testing
