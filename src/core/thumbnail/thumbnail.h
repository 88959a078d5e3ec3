#pragma once
// Making one thumbnail: a lossy WebP picture of an image fitted into 512 × 512 and turned
// upright by its EXIF orientation, or of a PDF's first page 512 pixels wide.

#include "error/result.h"
#include "thumbnail/webp_encode.h"

#include <filesystem>
#include <string>

namespace tamsorel {

class MemoryBudget;

// Chooses the road by the extension of `source` (exactly "pdf" after lower-casing: the PDF
// road; anything else: the image road), encodes the picture and writes it to `target`
// (creating its folder), replacing a file that was there. Takes no lock of the application
// state and may run on any number of threads at once; PDF rendering is serialised inside.
// A failure leaves an existing target untouched.
Status generate_thumbnail(const std::filesystem::path& source, const std::filesystem::path& target);

// The two halves of generate_thumbnail, for callers that make pictures on several threads and
// write them in an order of their own: the encoded picture of `source` (nothing is written),
// then writing such a picture to `target`. Each fails as generate_thumbnail would.
// A picture's decode reserves its memory from `budget` (decode_fitted); without one, from a
// budget of its own.
Result<WebPBytes> render_thumbnail(const std::filesystem::path& source, MemoryBudget& budget);
Result<WebPBytes> render_thumbnail(const std::filesystem::path& source);
Status store_thumbnail(const std::filesystem::path& target, const WebPBytes& bytes);
// store_thumbnail into the open folder `folder_fd` under `name` (write_thumbnail_file_at).
Status store_thumbnail_at(int folder_fd, const std::string& name, const WebPBytes& bytes);

}  // namespace tamsorel
