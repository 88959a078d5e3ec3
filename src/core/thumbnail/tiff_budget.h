#pragma once
// What libtiff holds, beside the rows it hands out, while it reads the first directory of a
// file: the raw data of the strip or tile it is decoding, which it reads whole; the offset and
// byte count of every strip or tile; and its codec's state, which for some codecs is a whole
// strip or tile decoded (and for a JPEG strip coded in several scans, every coefficient of it).

#include "metadata/picture_bytes.h"

#include <tiffio.h>

#include <cstdint>

namespace tamsorel {

// For one open TIFF (one plane's, when the planes are read through a file each) of `picture`.
uint64_t libtiff_held_bytes(TIFF* tif, const PictureBytes& picture);

// Whether the JPEG stream of `size` bytes at `offset` makes libjpeg keep every coefficient
// (progressive, or a scan that holds fewer components than the frame); true when its headers
// cannot be read far enough to tell.
bool jpeg_stream_has_multiple_scans(const PictureBytes& picture, uint64_t offset, uint64_t size);

}  // namespace tamsorel
