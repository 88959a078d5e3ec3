/*
 * Sends every named logger's records through one shared distributing sink, which passes them on to
 * standard output, a size-capped file, or both. Loggers are made by get() on first use and cached
 * by target name, and each one holds the registry's outer sink. So init() and shutdown() can
 * replace that sink's inner outputs under the registry mutex without touching loggers already
 * handed out. Until init() runs, the outer sink writes to standard output only. Lines are stamped
 * in UTC and carry an uppercase level name.
 */
#include "app/logging.h"

#include "library/kept_files.h"

#include <spdlog/details/file_helper.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <system_error>

namespace tamsorel::log {
namespace {

// "ERROR", "WARN", "INFO" (and the lower levels, which the filter drops anyway).
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
public:
    // Critical shares "ERROR" with err; any level not listed, trace and off included, falls
    // through to "TRACE".
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view name;
        switch (msg.level) {
        case spdlog::level::critical:
        case spdlog::level::err: name = "ERROR"; break;
        case spdlog::level::warn: name = "WARN"; break;
        case spdlog::level::info: name = "INFO"; break;
        case spdlog::level::debug: name = "DEBUG"; break;
        default: name = "TRACE"; break;
        }
        // Appends the name's bytes directly, with no terminator and no padding.
        dest.append(name.data(), name.data() + name.size());
    }
    // The flag holds no state, so a fresh instance is a full copy; spdlog clones formatters when
    // it hands them to each sub-sink.
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevelFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
    auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // The '*' flag must be registered before set_pattern, because the pattern is compiled then and
    // "%*" would not be recognised otherwise. Each line comes out as [date][time][logger
    // name][LEVEL] message.
    f->add_flag<UpperLevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
    return f;
}

// One log file that never grows past the limit: a file already at the limit when opened is
// begun anew, and a write that would take a non-empty file past it starts a new file first.
class CappedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Errors from file_size, such as the file not existing yet, are ignored, and open_append
    // creates the file. A file already at 40000 bytes or more is removed first, so a restart never
    // appends to a full file.
    explicit CappedFileSink(const std::filesystem::path& path) : path_(path) {
        std::error_code ec;
        auto size = std::filesystem::file_size(path_, ec);
        if (!ec && size >= kLogFileLimit) std::filesystem::remove(path_, ec);
        open_append();
    }
    ~CappedFileSink() override {
        if (file_) std::fclose(file_);
    }
    bool is_open() const { return file_ != nullptr; }

protected:
    // Called by base_sink with its mutex held. The record is formatted before the open check, and
    // when no file is open the record is dropped. Example with the 40000-byte limit: size_ is
    // 39950 and a 80-byte line arrives; 39950 + 80 = 40030 > 40000, so the file is removed,
    // reopened empty and the line is written at size 80.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        if (!file_) return;
        // The size_ > 0 test keeps a single record larger than the limit from emptying a file that
        // is already empty. Such a record is written to the fresh file anyway.
        if (size_ > 0 && size_ + buf.size() > kLogFileLimit) {
            std::fclose(file_);
            file_ = nullptr;
            std::error_code ec;
            std::filesystem::remove(path_, ec);
            open_append();
            if (!file_) return;
        }
        // Counts the bytes fwrite reports, so a short write does not inflate the running size.
        size_ += std::fwrite(buf.data(), 1, buf.size(), file_);
        std::fflush(file_);
    }
    void flush_() override {
        if (file_) std::fflush(file_);
    }

private:
    // Binary append mode keeps newline translation from making the byte count differ from the
    // file's size on disk. The starting size is read back from the file system, and a failed size
    // query counts as 0.
    void open_append() {
        file_ = std::fopen(path_.c_str(), "ab");
        size_ = 0;
        if (file_) {
            std::error_code ec;
            auto size = std::filesystem::file_size(path_, ec);
            size_ = ec ? 0 : static_cast<size_t>(size);
        }
    }

    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
    size_t size_ = 0;
};

// The mutex guards the loggers map and every replacement of dist's inner sinks. The transparent
// comparator lets get() look a target up by const char* without building a std::string.
struct Registry {
    std::mutex mutex;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> dist = make_dist(true, nullptr);
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

    // Each distributing sink gets its own formatter and the Info level, so the outer sink and the
    // inner one made by init() both drop records below Info.
    static std::shared_ptr<spdlog::sinks::dist_sink_mt> make_dist(bool to_stdout,
                                                                  std::shared_ptr<spdlog::sinks::sink> file) {
        auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
        if (to_stdout) dist->add_sink(std::make_shared<spdlog::sinks::stdout_sink_mt>());
        if (file) dist->add_sink(std::move(file));
        dist->set_formatter(make_formatter());
        dist->set_level(spdlog::level::info);
        return dist;
    }
};

// A function-local static, constructed on first use and thread-safe to initialize, so loggers can
// be fetched before init().
Registry& registry() {
    static Registry r;
    return r;
}

// What the library layer finds in place of one of a library's kept files, and moves aside.
void warn_kept_file(const std::string& message) { warn(kTargetLibrary, "{}", message); }

}  // namespace

// Directory creation errors are ignored, since a failure shows up as the file not opening. The
// file is opened before the lock is taken, so a failed open leaves the current outputs unchanged.
bool init(const Options& options, std::string* error) {
    std::shared_ptr<CappedFileSink> file;
    if (!options.log_file.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(options.log_file.parent_path(), ec);
        file = std::make_shared<CappedFileSink>(options.log_file);
        if (!file->is_open()) {
            if (error) *error = "cannot open log file " + options.log_file.string();
            return false;
        }
    }
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // The outer sink now holds just this inner sink, and the previous outputs, standard output
    // included, are released.
    auto dist = Registry::make_dist(options.to_stdout, file);
    r.dist->set_sinks({dist});
    // Kept-file notices are routed to the log only after a successful init.
    set_kept_file_notice(&warn_kept_file);
    return true;
}

// Loggers stay cached and keep pointing at the outer sink, so records are dropped until init()
// attaches outputs again.
void shutdown() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.dist->set_sinks({});
}

// A logger's settings are fixed on its first request. Flushing on Info means every record that
// passes the level filter is flushed at once.
std::shared_ptr<spdlog::logger> get(const char* target) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.loggers.find(target);
    if (it != r.loggers.end()) return it->second;
    auto logger = std::make_shared<spdlog::logger>(target, r.dist);
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);
    r.loggers.emplace(target, logger);
    return logger;
}

}  // namespace tamsorel::log
