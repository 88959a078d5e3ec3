/*
 * Loads and saves the map of window records as one JSON object keyed by window label. Loading
 * forgives damage: a missing file, bad JSON, a non-object record or a wrong-typed field costs only
 * that part. Saving writes the whole map to a temporary file beside the target, then renames it
 * over the old one.
 */
#include "window_state.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace tamsorel::shell {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

WindowStates load_window_states(const fs::path& file) {
    WindowStates states;
    std::ifstream in(file, std::ios::binary);
    if (!in) return states;
    // With exceptions off, bad JSON yields a discarded value, which fails the object check and
    // gives no records.
    ordered_json doc = ordered_json::parse(in, nullptr, false);
    if (!doc.is_object()) return states;
    for (const auto& [label, record] : doc.items()) {
        if (!record.is_object()) continue;
        WindowState s;
        // A missing or non-integer field keeps the WindowState default: "width": 800.5 leaves
        // width 0, and the record is then dropped below.
        auto int_of = [&](const char* key, int& out) {
            if (auto it = record.find(key); it != record.end() && it->is_number_integer()) out = it->get<int>();
        };
        auto bool_of = [&](const char* key, bool& out) {
            if (auto it = record.find(key); it != record.end() && it->is_boolean()) out = it->get<bool>();
        };
        int_of("width", s.width);
        int_of("height", s.height);
        int_of("x", s.x);
        int_of("y", s.y);
        int_of("prev_x", s.prev_x);
        int_of("prev_y", s.prev_y);
        bool_of("maximized", s.maximized);
        bool_of("visible", s.visible);
        bool_of("decorated", s.decorated);
        bool_of("fullscreen", s.fullscreen);
        // A record without a positive size is skipped.
        if (s.width <= 0 || s.height <= 0) continue;
        states[label] = s;
    }
    return states;
}

Status save_window_states(const fs::path& file, const WindowStates& states) {
    ordered_json doc = ordered_json::object();
    for (const auto& [label, s] : states) {
        doc[label] = {{"width", s.width},         {"height", s.height},       {"x", s.x},
                      {"y", s.y},                 {"prev_x", s.prev_x},       {"prev_y", s.prev_y},
                      {"maximized", s.maximized}, {"visible", s.visible},     {"decorated", s.decorated},
                      {"fullscreen", s.fullscreen}};
    }
    const std::string text = doc.dump(2, ' ', false, ordered_json::error_handler_t::replace);

    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return AppError::io(ec);
    fs::path temp = file;
    temp += ".tmp";
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out) return AppError::io_errno(errno);
    // Flush and fsync push the text to disk before the rename.
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0 &&
                         ::fsync(::fileno(out)) == 0;
    // Saved now because fclose may change errno.
    const int write_errno = errno;
    if (std::fclose(out) != 0 || !written) {
        fs::remove(temp, ec);
        // If writing succeeded but closing failed, the error reported is the one fclose set.
        return AppError::io_errno(written ? errno : write_errno);
    }
    // On failure the temporary file is removed and the old file stays as it was.
    fs::rename(temp, file, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        return AppError::io(ec);
    }
    return {};
}

}  // namespace tamsorel::shell
