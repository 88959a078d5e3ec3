#pragma once
// One logging facility for the whole program: level Info, standard output and one log file.
// Each line: [YYYY-MM-DD][HH:MM:SS][target][LEVEL] message, in UTC.

#include <spdlog/spdlog.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tamsorel::log {

inline constexpr const char* kTargetApp = "tamsorel_lib";
inline constexpr const char* kTargetLibrary = "tamsorel_lib::commands::library";
inline constexpr const char* kTargetItems = "tamsorel_lib::commands::items";
inline constexpr const char* kTargetItemService = "tamsorel_lib::services::item_service";
inline constexpr const char* kTargetImport = "tamsorel_lib::import";
inline constexpr const char* kTargetThumbnail = "tamsorel_lib::thumbnail";

inline constexpr size_t kLogFileLimit = 40000;

struct Options {
    bool to_stdout = true;
    std::filesystem::path log_file;  // empty: no file
};

// Sets up the outputs. Without a call, records go to standard output only.
// Fails (returns false, with `error` filled) when the log file cannot be opened.
bool init(const Options& options, std::string* error = nullptr);

// Drops every output (tests).
void shutdown();

std::shared_ptr<spdlog::logger> get(const char* target);

template <class... A>
void info(const char* target, spdlog::format_string_t<A...> fmt, A&&... args) {
    get(target)->info(fmt, std::forward<A>(args)...);
}
template <class... A>
void warn(const char* target, spdlog::format_string_t<A...> fmt, A&&... args) {
    get(target)->warn(fmt, std::forward<A>(args)...);
}
template <class... A>
void error(const char* target, spdlog::format_string_t<A...> fmt, A&&... args) {
    get(target)->error(fmt, std::forward<A>(args)...);
}

}  // namespace tamsorel::log
