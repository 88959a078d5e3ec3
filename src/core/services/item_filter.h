#pragma once
// The two readers of the item search filter (repository/item_search.h): one for a command
// argument (an already parsed JSON value) and one for the JSON text that a smart filter stores;
// and the reader of the sort order.

#include "error/result.h"
#include "repository/item.h"
#include "repository/item_search.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsorel {

// The number of filter fields, in the order of the array form.
inline constexpr int kItemFilterFieldCount = 12;

// The field number (0..11) of a filter key, or -1 for a key the filter skips. Exact,
// case-sensitive comparison.
int item_filter_field(std::string_view key);

// Reads a command argument: an object (unknown keys skipped) or an array of at most twelve
// values in field order. A fault is AppError::Json with the reader's description (no position).
Result<ItemFilter> item_filter_from_value(const Json& value);

// Reads the JSON text of a smart filter: exactly one JSON value with only JSON white space
// around it; a key given twice is refused. A fault is AppError::Json with the description and
// " at line L column C".
Result<ItemFilter> item_filter_from_text(std::string_view text);

// Reads the sort argument: the name as a string, or {"name": null}. Names are exact.
Result<SortKey> sort_key_from_value(const Json& value);

}  // namespace tamsorel
