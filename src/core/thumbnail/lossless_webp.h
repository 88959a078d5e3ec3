#pragma once
// A lossless WebP picture decoded a row at a time, its stream read from the file as it goes.
// libwebp's own lossless decoder keeps every pixel of the picture (four bytes each) until the
// last row is made; this one keeps only what the format lets a later pixel refer to: the last
// million or so pixels before it, one row per transform, the transforms' own small pictures, and
// the codes of the groups the picture uses. All of that is known, by reading the stream's header
// once, before the memory is reserved. Rows come out as RGB, or RGBA when the header says the
// picture has alpha.
//
// When to retire it: no libwebp release we know of decodes a lossless picture in memory bounded
// by its rows. Its lossless decoder keeps the whole picture as four-byte ARGB pixels until the
// last row is made (so does 1.2.4, which Debian 12 ships, and we found no later release that
// changes it); only since 1.3.2 are its code tables sized as they are built rather than at a
// fixed size per group. This decoder can go once the oldest libwebp the build accepts decodes a
// lossless picture, whole or scaled, in memory bounded by a few rows, the transforms' small
// pictures and the codes of the groups its blocks use, so that what it will hold is known
// before the decode starts.

#include "thumbnail/row_source.h"

namespace tamsorel {

// The rows of the lossless stream that starts at `at` in `picture` and runs on to its end. Reads
// the stream's header to learn what the decode will hold; nothing of its pixels yet.
Result<RowSourcePtr> open_lossless_webp_rows(const PictureBytes& picture, uint64_t at);

}  // namespace tamsorel
