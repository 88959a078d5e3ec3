// A host for the benchmarks that drive commands: it sends no events and opens nothing.
#pragma once

#include "app/host.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace tamsorel::bench {

class NullHost final : public Host {
public:
    explicit NullHost(std::filesystem::path config) : config_(std::move(config)) {}
    void emit(std::string_view, const Json&) override {}
    Status allow_asset_directory(const std::filesystem::path&) override { return {}; }
    Status open_path(const std::filesystem::path&) override { return {}; }
    Status reveal_path(const std::filesystem::path&) override { return {}; }
    std::optional<ClipboardImage> read_clipboard_image() override { return std::nullopt; }
    std::filesystem::path config_dir() override { return config_; }
    std::filesystem::path log_dir() override { return config_; }

private:
    std::filesystem::path config_;
};

}  // namespace tamsorel::bench
