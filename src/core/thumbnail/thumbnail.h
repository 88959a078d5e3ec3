#pragma once
// Making one thumbnail: a lossy WebP picture of an image fitted into 512 × 512 and turned
// upright by its EXIF orientation, or of a PDF's first page 512 pixels wide.

#include "error/result.h"
#include "library/stored_files.h"
#include "thumbnail/webp_encode.h"

#include <filesystem>
#include <string>

namespace tamsorel {

class MemoryBudget;

// The encoded picture of a library's stored file, nothing written, the file reached beneath its
// folder (stored_files.h): a link or a mount point on the way to it is refused, so nothing
// outside the library is drawn. Chooses the road by its extension (exactly "pdf" after
// lower-casing: the PDF road; anything else: the image road). Takes no lock of the application
// state and may run on any number of threads at once; PDF rendering is serialised inside. A
// link at the file's own name is refused. A picture's decode reserves its memory from `budget`
// (decode_fitted); without one, from a budget of its own.
Result<WebPBytes> render_stored_thumbnail(const StoredPath& source, MemoryBudget& budget);
Result<WebPBytes> render_stored_thumbnail(const StoredPath& source);

// Writes an encoded picture to the thumbnail place `target` beneath its folder, its folders made
// when missing, replacing a file that was there (a link at its name is replaced, never written
// through). A failure leaves an existing thumbnail untouched.
Status store_thumbnail(const StoredPath& target, const WebPBytes& bytes);

// Both: the thumbnail of `source` written to `target`, failing as either would.
Status make_thumbnail(const StoredPath& source, const StoredPath& target);

}  // namespace tamsorel
