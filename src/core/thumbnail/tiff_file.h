#pragma once
// The file libtiff reads a thumbnail's picture from. libtiff loads every tag of the directory it
// opens into memory, twice over while it copies it, and a valid file may carry hundreds of
// megabytes of metadata there (an XMP packet, a profile, a private block) that a thumbnail never
// uses. So libtiff reads the file through a view in which each such tag of the first directory
// holds one value: it then costs nothing, before any memory has been reserved. The tags that
// place and decode the pixels are left as they are.

#include <tiffio.h>

#include <cstdint>
#include <filesystem>

namespace tamsorel {

// Opens `fd` (taken over: closed with the TIFF, or here on failure) for reading through that
// view, never through a mapping that a shrinking file could fault.
TIFF* open_tiff_view(int fd, const std::filesystem::path& name, TIFFOpenOptions* options);

// The largest tag data that is kept as the file has it.
inline constexpr uint64_t kKeptTagBytes = 1024 * 1024;

}  // namespace tamsorel
