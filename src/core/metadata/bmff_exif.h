#pragma once
// Where a HEIF or AVIF picture (an ISO base media file) keeps its EXIF block: the item of type
// "Exif" that the "meta" box lists in its item information ("iinf") and places with its item
// locations ("iloc"), in the file or in the box's own item data ("idat"). Only box headers and
// those two tables are read, a few bytes at a time; the item's data is left where it is.

#include "metadata/exif_reduce.h"
#include "metadata/picture_bytes.h"

#include <optional>

namespace tamsorel {

// Whether the picture starts with a file-type box.
bool is_bmff(const PictureBytes& picture);

// The EXIF item's TIFF header and directories (past the item's own offset field and the
// "Exif\0\0" it names), as one piece of the file; nothing when the picture has no such item, or
// keeps it in more than one piece or in another file.
std::optional<ExifWindow> bmff_exif_window(const PictureBytes& picture);

}  // namespace tamsorel
