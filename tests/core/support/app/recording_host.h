#pragma once
// A host that records what the core asked of the window, in place of the Qt shell.

#include "app/args.h"
#include "app/host.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tamsorel::testing {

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
    // "state" beside the log folder unless set.
    std::filesystem::path state_dir() override;
    void set_state_dir(std::filesystem::path dir);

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
    std::filesystem::path config_, logs_, state_;
    std::vector<RecordedEvent> events_;
    std::vector<std::filesystem::path> allowed_, opened_, revealed_;
    std::optional<ClipboardImage> clipboard_;
    std::optional<AppError> fail_;
};

// The payloads of the events with this name, in the order they were sent.
std::vector<Json> events_named(const RecordingHost& host, const std::string& name);

}  // namespace tamsorel::testing
