#pragma once
// One-time fills of data that items of older libraries may lack, run when a library is opened:
// the excerpt and full-text body of files with a text extension, and the position of images.
// Each records a mark in the library's meta table when it has run to its end ("1"); a mark row
// of any value means done, so each runs at most once per library. Each is all or nothing: its
// changes and its mark are committed in one transaction.

#include "error/result.h"
#include "library/library.h"

namespace tamsorel {

// Every item (trashed too) whose ext is a text extension: excerpt = the excerpt of the file's
// text, full-text row rewritten with it (a file that is missing, unreadable or not UTF-8 gives
// the empty text). Mark "text_content_backfilled".
Status backfill_text_content(Library& library);

// Every image item (trashed too) without a latitude: its EXIF GPS position, when the file has
// one. Mark "exif_gps_backfilled".
Status backfill_exif_gps(Library& library);

}  // namespace tamsorel
