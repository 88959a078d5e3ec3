#pragma once
// What the core needs of the window around it. The desktop shell implements this with Qt;
// tests implement it with a recorder. Every method may be called from any thread.

#include "error/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace tamsorel {

// An image read from the clipboard: 8-bit RGBA, rows top to bottom, no padding.
struct ClipboardImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

class Host {
public:
    virtual ~Host() = default;

    // Sends an event with its JSON payload to every web view. Failures are ignored.
    virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;

    // Lets the asset protocol serve files inside `dir` (recursively) from now on.
    virtual Status allow_asset_directory(const std::filesystem::path& dir) = 0;

    // Opens a file or folder with its default program; never waits for the program.
    virtual Status open_path(const std::filesystem::path& path) = 0;

    // Shows a file selected in the file manager.
    virtual Status reveal_path(const std::filesystem::path& path) = 0;

    // The image on the clipboard, read on the GUI thread; nullopt when there is none.
    virtual std::optional<ClipboardImage> read_clipboard_image() = 0;

    // Per-application configuration folder (recent list, window state) and log folder.
    virtual std::filesystem::path config_dir() = 0;
    virtual std::filesystem::path log_dir() = 0;
    // What the program keeps for itself outside any library (typed text a library refused).
    virtual std::filesystem::path state_dir() = 0;
};

// The XDG folders joined with the application identifier, as the shell and tests use them; the
// log folder is "logs" in the state folder.
std::filesystem::path default_config_dir();
std::filesystem::path default_state_dir();
std::filesystem::path default_log_dir();

inline constexpr std::string_view kAppIdentifier = "dev.tamsorel.app";
inline constexpr std::string_view kProductName = "Tamsorel";
inline constexpr std::string_view kProductVersion = "0.1.0";

}  // namespace tamsorel
