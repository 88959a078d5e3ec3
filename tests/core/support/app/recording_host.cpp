/*
 * A Host double that appends every request to lists under one mutex, so background tasks can call
 * it while a test reads copies. Tests steer it with set_clipboard, set_state_dir and fail_with.
 * While an error is set, the three path methods return that error and record nothing. emit always
 * records.
 */
#include "recording_host.h"

namespace tamsorel::testing {

// state_ is set from logs_, which works because logs_ is declared and so initialised before it.
// For example, logs "/tmp/x/logs" gives "/tmp/x/state".
RecordingHost::RecordingHost(std::filesystem::path config, std::filesystem::path logs)
    : config_(std::move(config)), logs_(std::move(logs)), state_(logs_.parent_path() / "state") {}

std::filesystem::path RecordingHost::state_dir() {
    std::lock_guard lock(mutex_);
    return state_;
}

void RecordingHost::set_state_dir(std::filesystem::path dir) {
    std::lock_guard lock(mutex_);
    state_ = std::move(dir);
}

void RecordingHost::emit(std::string_view event, const Json& payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
}

Status RecordingHost::allow_asset_directory(const std::filesystem::path& dir) {
    std::lock_guard lock(mutex_);
    // The error is checked before anything is appended, so a failed call leaves allowed_
    // unchanged. The same holds for open_path and reveal_path.
    if (fail_) return *fail_;
    allowed_.push_back(dir);
    return {};
}

Status RecordingHost::open_path(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    if (fail_) return *fail_;
    opened_.push_back(path);
    return {};
}

Status RecordingHost::reveal_path(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    if (fail_) return *fail_;
    revealed_.push_back(path);
    return {};
}

std::optional<ClipboardImage> RecordingHost::read_clipboard_image() {
    std::lock_guard lock(mutex_);
    return clipboard_;
}

// This returns a copy, so callers iterate without holding the mutex while new events keep
// arriving.
std::vector<RecordedEvent> RecordingHost::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}
std::vector<std::filesystem::path> RecordingHost::allowed_dirs() const {
    std::lock_guard lock(mutex_);
    return allowed_;
}
std::vector<std::filesystem::path> RecordingHost::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}
std::vector<std::filesystem::path> RecordingHost::revealed() const {
    std::lock_guard lock(mutex_);
    return revealed_;
}
void RecordingHost::set_clipboard(std::optional<ClipboardImage> image) {
    std::lock_guard lock(mutex_);
    clipboard_ = std::move(image);
}
void RecordingHost::fail_with(std::optional<AppError> error) {
    std::lock_guard lock(mutex_);
    fail_ = std::move(error);
}

// This takes one snapshot through events() and filters it by name, keeping the order in which
// events were sent.
std::vector<Json> events_named(const RecordingHost& host, const std::string& name) {
    std::vector<Json> out;
    for (const auto& e : host.events())
        if (e.name == name) out.push_back(e.payload);
    return out;
}

}  // namespace tamsorel::testing
