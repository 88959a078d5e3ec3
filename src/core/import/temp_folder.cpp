/*
 * Picks the folder for temporary files from the environment, falling back to /tmp.
 */
#include "import/temp_folder.h"

#include <cstdlib>

namespace tamsorel::import {

std::filesystem::path system_temp_dir() {
    const char* dir = std::getenv("TMPDIR");
    if (dir && *dir) return dir;
    return "/tmp";
}

}  // namespace tamsorel::import
