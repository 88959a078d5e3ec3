#pragma once
// The one-time step that brings a library written before names were kept in NFC up to it: item
// display names, tag, tag group and smart filter names become NFC, tags whose names are then one
// name are merged, and the full-text rows of the items concerned are written again (in NFC).
//
// Stored files keep their names on disk, and the items' file names keep naming them exactly.
// The work is done in short transactions; each leaves a consistent library and none depends on
// another, so a step stopped part way (a crash, a failed write) is finished by the next open.
// The mark "names_nfc_backfilled" is written at the end; a mark row of any value means done.

#include "error/result.h"
#include "library/library.h"

#include <cstddef>

namespace tamsorel {

// Items read, and names changed, per transaction.
inline constexpr std::size_t kNfcBatch = 500;

// Runs the step unless its mark is there:
// - tags, oldest first: tags whose names are equal in NFC (ASCII letter case aside, as tag names
//   are compared) are merged into the oldest as the tag merge does (every item of the others
//   gets it, then the others are deleted); the one left gets its name in NFC;
// - tag groups and smart filters get their names in NFC, unless another one already has that
//   name (the name then stays as it was: two groups or filters are never merged);
// - items, trashed ones too: the display name in NFC, and the full-text row written again when
//   the display name or the file name was not NFC, or the item's text (kind note or a text
//   extension, read from its stored file) is not.
Status backfill_nfc_names(Library& library, std::size_t batch_size = kNfcBatch);

}  // namespace tamsorel
