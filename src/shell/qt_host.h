#pragma once
// The core's window interface, on Qt. Callable from any thread: events and replies are queued
// to the GUI thread; the clipboard and the desktop services are used there.

#include "app/host.h"
#include "asset_scope.h"
#include "gui_dispatch.h"

#include <functional>
#include <string>

namespace tamsorel::shell {

class QtHost final : public Host {
public:
    // `deliver(event, payload_json)` runs on the GUI thread and hands the event to the page.
    using EventSink = std::function<void(const std::string& event, const std::string& payload_json)>;

    QtHost(GuiDispatch& gui, AssetScope& scope, EventSink sink);

    void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
    Status allow_asset_directory(const std::filesystem::path& dir) override;
    Status open_path(const std::filesystem::path& path) override;
    Status reveal_path(const std::filesystem::path& path) override;
    std::optional<ClipboardImage> read_clipboard_image() override;
    std::filesystem::path config_dir() override;
    std::filesystem::path log_dir() override;
    std::filesystem::path state_dir() override;

private:
    GuiDispatch& gui_;
    AssetScope& scope_;
    EventSink sink_;
};

}  // namespace tamsorel::shell
