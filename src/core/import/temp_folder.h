#pragma once
// The system's temporary folder: $TMPDIR when it is set and not empty, else /tmp.

#include <filesystem>

namespace tamsorel::import {

std::filesystem::path system_temp_dir();

}  // namespace tamsorel::import
