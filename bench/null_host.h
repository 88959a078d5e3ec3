#pragma once
// A host for benchmarks that drive commands without a window: events go nowhere, every other
// call succeeds, and the config and log folders are `folder` (the temporary folder by default).

#include "app/host.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace tamsorel::bench {

class NullHost : public Host {
public:
    explicit NullHost(std::filesystem::path folder = std::filesystem::temp_directory_path())
        : folder_(std::move(folder)) {}
    void emit(std::string_view, const nlohmann::ordered_json&) override {}
    Status allow_asset_directory(const std::filesystem::path&) override { return {}; }
    Status open_path(const std::filesystem::path&) override { return {}; }
    Status reveal_path(const std::filesystem::path&) override { return {}; }
    std::optional<ClipboardImage> read_clipboard_image() override { return std::nullopt; }
    std::filesystem::path config_dir() override { return folder_; }
    std::filesystem::path log_dir() override { return folder_; }
    std::filesystem::path state_dir() override { return folder_; }

private:
    std::filesystem::path folder_;
};

}  // namespace tamsorel::bench
