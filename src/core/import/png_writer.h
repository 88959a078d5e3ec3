#pragma once
// Writing an RGBA image as a PNG file (8 bits per channel, libpng's default compression and
// filtering) through an 8 KiB buffer.

#include <cstdint>
#include <filesystem>
#include <string>

namespace tamsorel::import {

// Writes `rgba` (width × height × 4 bytes, rows top to bottom) as the new file `path`, created
// exclusively with mode 0600 and never through a link. When something of that name is there
// already it is removed once and the creation tried again (our own leftover goes; another
// user's file in a sticky folder stays and the write fails). A partial file is removed on
// failure. Returns the empty text on success, else the writer's description of the failure.
std::string write_png_file(const std::filesystem::path& path, uint32_t width, uint32_t height,
                           const uint8_t* rgba);

}  // namespace tamsorel::import
