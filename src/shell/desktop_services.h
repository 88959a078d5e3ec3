#pragma once
// Opening files and URLs with the desktop's default programs, and showing a file in the file
// manager.

#include "error/result.h"
#include "gui_dispatch.h"

#include <filesystem>
#include <string>

namespace tamsorel::shell {

// Io error with the system's text when `path` does not exist (or holds a NUL).
Status check_exists(const std::filesystem::path& path);

// GUI thread only. False when no program could be started.
bool open_with_default_program(const std::string& local_path);

// Asks the file manager (org.freedesktop.FileManager1 over D-Bus) to show the file selected;
// without one, opens the folder that holds it. Any thread.
Status reveal_in_file_manager(GuiDispatch& gui, const std::filesystem::path& path);

}  // namespace tamsorel::shell
