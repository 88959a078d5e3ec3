#pragma once
// Resizing a picture into the thumbnail box, whole or read row by row. A picture with
// transparency is resized with its colours weighted by their alpha, so the colour hidden under
// transparent pixels never bleeds into the visible ones; both roads give the same pixels.

#include "thumbnail/box_resize.h"

namespace tamsorel {

// Resizes a decoded picture to fit_thumbnail_size of its size.
Result<DecodedImage> fit_decoded(DecodedImage decoded);

// The same for a picture whose rows `read_row` hands out in the shape's order; only the rows
// the resize still needs are kept.
Result<DecodedImage> fit_rows(const StreamedShape& shape, RowReader read_row);

}  // namespace tamsorel
