#pragma once
// Pixel dimensions of an image read from its header only, never by decoding the pixels.

#include "metadata/picture_bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tamsorel::import {

struct ImageSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// The header reader is chosen by the lower-case extension, not by the content: png (apng),
// jpg/jpeg (jfif), gif, webp, tif/tiff, bmp. A file that is not what its extension says, a
// truncated header, a zero side or an extension without a reader (svg, heic, avif, ...) gives
// nothing. Reads through an 8 KiB buffer: from a file's bytes already in memory, or from a
// picture however it is read (an open file, by offset).
std::optional<ImageSize> read_image_dimensions(const uint8_t* data, std::size_t size, std::string_view ext);
std::optional<ImageSize> read_image_dimensions(const PictureBytes& picture, std::string_view ext);

}  // namespace tamsorel::import
