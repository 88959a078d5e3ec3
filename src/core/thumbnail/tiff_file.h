#pragma once
// The file libtiff reads a thumbnail's picture from. libtiff loads every tag of the directory it
// opens into memory, twice over while it copies it, and a valid file may carry hundreds of
// megabytes of metadata there (an XMP packet, a profile, a private block) that a thumbnail never
// uses. So libtiff reads the file through a view in which the first directory's other tags hold
// their values only up to a megabyte in all, and each tag past that holds one value: they then
// cost next to nothing, before any memory has been reserved. The tags that place and decode the
// pixels are left as they are.

#include "metadata/picture_bytes.h"

#include <tiffio.h>

#include <cstdint>
#include <filesystem>

namespace tamsorel {

// Opens `picture` (which the caller keeps readable until the TIFF is closed) for reading through
// that view, never through a mapping that a shrinking file could fault. `name` is only libtiff's
// name for it in messages.
TIFF* open_tiff_view(const PictureBytes& picture, const std::filesystem::path& name, TIFFOpenOptions* options);

// The most tag data, in all, kept as the file has it beside the tags that place the pixels.
inline constexpr uint64_t kKeptTagBytes = 1024 * 1024;

}  // namespace tamsorel
