#pragma once
// The saved size, position and state of each window, in ".window-state.json" of the config
// folder: one record per window label. Written to a temporary file and renamed over the old one.

#include "error/result.h"

#include <filesystem>
#include <map>
#include <string>

namespace tamsorel::shell {

struct WindowState {
    int width = 0;   // inner size, logical pixels
    int height = 0;
    int x = 0;       // outer position
    int y = 0;
    int prev_x = 0;  // position before the window was maximized or made full screen
    int prev_y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;
};

using WindowStates = std::map<std::string, WindowState>;

inline constexpr const char* kWindowStateFile = ".window-state.json";

// The records of the file; an absent or unreadable file gives none.
WindowStates load_window_states(const std::filesystem::path& file);

// Writes all records (temporary file in the same folder, then rename).
Status save_window_states(const std::filesystem::path& file, const WindowStates& states);

}  // namespace tamsorel::shell
