/*
 * Scaffolding for core tests: a scratch folder removed on destruction, a Host that records each
 * request under one mutex and can be told to fail, and a harness wiring host, state, runtime and
 * App together. call turns the dispatcher's reply callback into a blocking wait. The harness
 * destructor drains the runtime before dropping the library.
 */
#include "test_support.h"

#include "commands/command_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <random>

namespace tamsorel::testing {

TempDir::TempDir() {
    // Shared across all TempDirs, so names made in the same instant still differ in their suffix
    // even if the random value repeats.
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto candidate = base / ("tamsorel-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
        std::error_code ec;
        // False when the name already exists, so the loop draws another name; the error_code form
        // never throws.
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate;
            break;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

RecordingHost::RecordingHost(std::filesystem::path config, std::filesystem::path logs)
    : config_(std::move(config)), logs_(std::move(logs)) {}

void RecordingHost::emit(std::string_view event, const Json& payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
}

Status RecordingHost::allow_asset_directory(const std::filesystem::path& dir) {
    std::lock_guard lock(mutex_);
    // A set failure returns before anything is recorded, so a refused request leaves the recorded
    // lists unchanged; emit never checks it.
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

std::vector<RecordedEvent> RecordingHost::events() const {
    std::lock_guard lock(mutex_);
    // A copy taken under the lock: a snapshot that later pushes from other threads cannot change.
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

const Dispatcher& program_dispatcher() {
    // Built once, on the first call; initialisation of a function-local static is thread-safe.
    static const Dispatcher dispatcher(command_table());
    return dispatcher;
}

CommandHarness::CommandHarness()
    : host(dir / "config", dir / "logs"), runtime(4), app{host, state, runtime} {
    std::filesystem::create_directories(dir / "config");
    std::filesystem::create_directories(dir / "logs");
}

CommandHarness::~CommandHarness() {
    // Background tasks may still touch the library, so they finish first; the reset then takes
    // library_mutex like other users of state.library.
    runtime.wait_idle();
    std::lock_guard lock(state.library_mutex);
    state.library.reset();
}

Reply CommandHarness::call(const std::string& name, const std::string& args) {
    // Held by shared_ptr so the lambda stays copyable and the promise lives until the callback
    // runs, even after a timeout here has already returned.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    CommandRequest request{name, Payload{args, false}, [promise](Reply r) { promise->set_value(std::move(r)); }};
    program_dispatcher().handle(app, std::move(request));
    if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        ADD_FAILURE() << "no reply from " << name;
        return Reply{false, "\"timeout\""};
    }
    return future.get();
}

Json CommandHarness::ok(const std::string& name, const std::string& args) {
    Reply r = call(name, args);
    EXPECT_TRUE(r.ok) << name << " " << args << " failed: " << r.json;
    return Json::parse(r.json, nullptr, false);
}

Json CommandHarness::err(const std::string& name, const std::string& args) {
    Reply r = call(name, args);
    EXPECT_FALSE(r.ok) << name << " " << args << " succeeded: " << r.json;
    Json j = Json::parse(r.json, nullptr, false);
    EXPECT_TRUE(j.is_object()) << "expected an AppError object, got " << r.json;
    return j;
}

}  // namespace tamsorel::testing
