#pragma once
// Rows of the "meta" table: marks that record one-time work done on a library (the backfills run
// when a library is opened), and small values a library keeps for its next opening. The caller
// holds the database lock.

#include "error/result.h"
#include "repository/database.h"

#include <optional>
#include <string>
#include <string_view>

namespace tamsorel {

inline constexpr std::string_view kTextContentBackfilledMark = "text_content_backfilled";
inline constexpr std::string_view kExifGpsBackfilledMark = "exif_gps_backfilled";
inline constexpr std::string_view kNamesNfcBackfilledMark = "names_nfc_backfilled";

// The conflict copies made while the program was closing, as a JSON array of item ids: named to
// the user when the library is opened next.
inline constexpr std::string_view kCopiesKeptOnCloseKey = "conflict_copies_kept_on_close";

// True when the mark's row exists, whatever its value.
Result<bool> has_meta_mark(Connection& conn, std::string_view key);

// Sets the mark's value to "1", adding its row when missing.
Status set_meta_mark(Connection& conn, std::string_view key);

// The value of the key's row, or nullopt when there is none.
Result<std::optional<std::string>> read_meta_value(Connection& conn, std::string_view key);

// Sets the key's value, adding its row when missing.
Status set_meta_value(Connection& conn, std::string_view key, std::string_view value);

// Removes the key's row; none is no error.
Status remove_meta_value(Connection& conn, std::string_view key);

}  // namespace tamsorel
