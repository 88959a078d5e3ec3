#pragma once
// Fixtures made with Debian's tools through the shell (ImageMagick, exiftool, b3sum), and an
// environment variable set for a while.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace tamsorel::testing {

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

// The bytes of a small gradient PNG made with ImageMagick (made in `dir`, then removed).
std::string make_png(const std::filesystem::path& dir, int width = 16, int height = 12);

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

}  // namespace tamsorel::testing
