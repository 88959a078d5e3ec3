#pragma once
// The item search filter and the sort order of the item lists, with their two readers: one for
// a command argument (an already parsed JSON value) and one for the JSON text that a smart
// filter stores.

#include "error/result.h"
#include "repository/item.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsorel {

enum class TagMode { And, Or };

enum class SortKey {
    ImportedDesc,
    ImportedAsc,
    ModifiedDesc,
    ModifiedAsc,
    CreatedDesc,
    CreatedAsc,
    NameAsc,
    NameDesc,
    SizeDesc,
    SizeAsc,
};

struct ItemFilter {
    std::optional<std::string> text;
    std::vector<std::string> tag_ids;
    TagMode tag_mode = TagMode::And;
    bool untagged_only = false;
    std::vector<ItemKind> kinds;
    bool in_trash = false;
    bool has_location = false;
    std::optional<int64_t> modified_from;
    std::optional<int64_t> modified_to;
    std::optional<int64_t> created_from;
    std::optional<int64_t> created_to;
    std::optional<std::vector<std::string>> ids;  // absent: no restriction; empty: nothing

    bool operator==(const ItemFilter&) const = default;
};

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

// "importedDesc", ...
std::string_view sort_key_name(SortKey key);
// The fixed ORDER BY text of a sort key; its last term is the id in the same direction.
std::string_view sort_key_order_by(SortKey key);

}  // namespace tamsorel
