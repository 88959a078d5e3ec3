#pragma once
// Helpers shared by the core tests: a temporary folder and a host that records what the core
// asked of the window.

#include "app/app_state.h"
#include "app/dispatcher.h"
#include "app/host.h"
#include "app/runtime.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tamsorel::testing {

// A fresh folder under the system temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

private:
    std::filesystem::path path_;
};

struct RecordedEvent {
    std::string name;
    Json payload;
};

class RecordingHost final : public Host {
public:
    explicit RecordingHost(std::filesystem::path config, std::filesystem::path logs);

    void emit(std::string_view event, const Json& payload) override;
    Status allow_asset_directory(const std::filesystem::path& dir) override;
    Status open_path(const std::filesystem::path& path) override;
    Status reveal_path(const std::filesystem::path& path) override;
    std::optional<ClipboardImage> read_clipboard_image() override;
    std::filesystem::path config_dir() override { return config_; }
    std::filesystem::path log_dir() override { return logs_; }

    // What was asked so far (copies, safe to call while background tasks run).
    std::vector<RecordedEvent> events() const;
    std::vector<std::filesystem::path> allowed_dirs() const;
    std::vector<std::filesystem::path> opened() const;
    std::vector<std::filesystem::path> revealed() const;
    void set_clipboard(std::optional<ClipboardImage> image);
    // Makes open_path / reveal_path / allow_asset_directory fail with this error from now on.
    void fail_with(std::optional<AppError> error);

private:
    mutable std::mutex mutex_;
    std::filesystem::path config_, logs_;
    std::vector<RecordedEvent> events_;
    std::vector<std::filesystem::path> allowed_, opened_, revealed_;
    std::optional<ClipboardImage> clipboard_;
    std::optional<AppError> fail_;
};

// The dispatcher of the program's command table.
const Dispatcher& program_dispatcher();

// Everything a command needs, on temporary folders: host, state, runtime and a way to call
// commands by name with JSON text and wait for their reply.
class CommandHarness {
public:
    CommandHarness();
    ~CommandHarness();

    // Calls `name` with the JSON text `args` and waits for its reply (async commands included).
    Reply call(const std::string& name, const std::string& args = "{}");
    // Like call, but expects success and returns the parsed result (fails the test otherwise).
    Json ok(const std::string& name, const std::string& args = "{}");
    // Expects a rejection with an AppError object and returns it ({"code","message"}).
    Json err(const std::string& name, const std::string& args = "{}");
    // Waits until background tasks (thumbnails, refresh) have finished.
    void wait_idle() { runtime.wait_idle(); }

    TempDir dir;  // holds "config", "logs" and room for libraries
    RecordingHost host;
    AppState state;
    Runtime runtime;
    App app;
};

}  // namespace tamsorel::testing
