#pragma once
// Marks in the "meta" table that record one-time work done on a library (the backfills run
// when a library is opened). The caller holds the database lock.

#include "error/result.h"
#include "repository/database.h"

#include <string_view>

namespace tamsorel {

inline constexpr std::string_view kTextContentBackfilledMark = "text_content_backfilled";
inline constexpr std::string_view kExifGpsBackfilledMark = "exif_gps_backfilled";
inline constexpr std::string_view kNamesNfcBackfilledMark = "names_nfc_backfilled";

// True when the mark's row exists, whatever its value.
Result<bool> has_meta_mark(Connection& conn, std::string_view key);

// Sets the mark's value to "1", adding its row when missing.
Status set_meta_mark(Connection& conn, std::string_view key);

}  // namespace tamsorel
