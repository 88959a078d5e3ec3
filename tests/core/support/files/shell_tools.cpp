/*
 * Builds test fixtures by running shell tools. sh runs a command line with its output discarded,
 * and quoted wraps paths so that names with spaces or quotes reach the shell as one word.
 * make_photo draws a solid-colour image with convert, then runs exiftool only if some tag was
 * asked for. make_png and b3sum_of read results back through a file and a pipe. ScopedEnv saves a
 * variable's old value, or its absence, and restores it on destruction.
 */
#include "shell_tools.h"

#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace tamsorel::testing {

bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string quoted(const std::filesystem::path& path) {
    std::string out = "'";
    for (char c : path.native()) {
        // Each single quote closes the quoting, adds an escaped quote and reopens it, so it's
        // becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string b3sum_of(const std::filesystem::path& path) {
    std::string cmd = "b3sum --no-names " + quoted(path);
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {};
    char buf[128] = {};
    std::string out;
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

void make_photo(const std::filesystem::path& path, const PhotoSpec& spec) {
    // ASSERT_TRUE returns from make_photo on failure, so exiftool is never run on a file that was
    // not made.
    ASSERT_TRUE(sh("convert -size " + std::to_string(spec.width) + "x" + std::to_string(spec.height) + " xc:" +
                   spec.color + " " + quoted(path)))
        << "convert failed for " << path;
    std::string tags;
    // -n makes exiftool take the number as written rather than as an orientation name.
    if (spec.orientation) tags += " -Orientation=" + std::to_string(*spec.orientation) + " -n";
    if (spec.gps) {
        auto [lat, lon] = *spec.gps;
        // EXIF keeps latitude unsigned with an N/S reference, so the sign becomes the reference:
        // -35.5 gives 35.500000 and S.
        tags += " -GPSLatitude=" + std::to_string(std::abs(lat)) + " -GPSLatitudeRef=" + (lat < 0 ? "S" : "N");
        tags += " -GPSLongitude=" + std::to_string(std::abs(lon)) + " -GPSLongitudeRef=" + (lon < 0 ? "W" : "E");
    }
    // Single quotes keep a date with a space as one shell word.
    if (spec.date_time_original) tags += " '-DateTimeOriginal=" + *spec.date_time_original + "'";
    if (spec.offset_time_original) tags += " '-OffsetTimeOriginal=" + *spec.offset_time_original + "'";
    if (!tags.empty()) {
        ASSERT_TRUE(sh("exiftool -q -overwrite_original" + tags + " " + quoted(path))) << "exiftool failed";
    }
}

std::string make_png(const std::filesystem::path& dir, int width, int height) {
    const std::filesystem::path file = dir / "made.png";
    // EXPECT_TRUE is used because ASSERT_TRUE can only return from void functions; on failure, the
    // read below still runs.
    EXPECT_TRUE(sh("convert -size " + std::to_string(width) + "x" + std::to_string(height) + " gradient:red-blue " +
                   quoted(file)))
        << "convert failed for " << file;
    std::string bytes = read_file(file);
    std::filesystem::remove(file);
    return bytes;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied now, because the pointer from getenv may not stay valid after
    // setenv.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    // A variable that was unset before is unset again, not left as an empty string.
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
}

}  // namespace tamsorel::testing
