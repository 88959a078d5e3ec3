#pragma once
// A lossless WebP picture decoded a row at a time, its stream read from the file as it goes.
// libwebp's own lossless decoder keeps every pixel of the picture (four bytes each) until the
// last row is made; this one keeps only what the format lets a later pixel refer to: the last
// million or so pixels before it, one row per transform, the transforms' own small pictures, and
// the codes of the groups the picture uses. All of that is known, by reading the stream's header
// once, before the memory is reserved. Rows come out as RGB, or RGBA when the header says the
// picture has alpha.
//
// When to retire it: libwebp decodes a lossless picture whole into memory of four bytes a pixel
// (plus a row cache), in every release to date (1.5); its code tables have been sized to the
// groups a picture uses since 1.3.2. This decoder can go once libwebp decodes lossless pictures
// in memory bounded by rows rather than by the picture (an incremental or scaled decode that
// does not keep the whole ARGB picture), and that release is the oldest one the build accepts.

#include "thumbnail/row_source.h"
#include "thumbnail/source_file.h"

namespace tamsorel {

// The rows of the lossless stream that starts at `at` in `file` and runs on to its end. Reads
// the stream's header to learn what the decode will hold; nothing of its pixels yet.
Result<RowSourcePtr> open_lossless_webp_rows(UniqueFile file, uint64_t at);

}  // namespace tamsorel
