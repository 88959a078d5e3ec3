#pragma once
// A lossless WebP picture decoded a row at a time. libwebp's own lossless decoder keeps every
// pixel of the picture (four bytes each) until the last row is made; this one keeps only what
// the format lets a later pixel refer to: the last million or so pixels before it, and one
// row per transform. Rows come out as RGB, or RGBA when the header says the picture has alpha.

#include "thumbnail/row_source.h"
#include "thumbnail/source_file.h"

namespace tamsorel {

// The rows of the lossless picture in `file` (a WebP file, or a bare lossless stream), its
// header already read; the picture is decoded as the rows are asked for.
Result<RowSourcePtr> open_lossless_webp_rows(FileBytes file);

}  // namespace tamsorel
