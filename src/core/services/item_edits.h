#pragma once
// Single facts of items: the title (and with it the stored file's name), the geographic
// position and the camera name. The caller holds the `library` lock.

#include "error/result.h"
#include "library/library.h"
#include "repository/item.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsorel {

// Gives the item the trimmed `name` as its title and renames its stored file to the cleaned
// title plus the stored extension. The file is renamed first and renamed back when the
// database step fails. The full-text row is rewritten; text items keep their body.
// Returns the item as it is now.
Result<Item> rename_item(Library& library, std::string_view id, std::string_view name);

// The position rule: both or neither, and both within ±90 / ±180 (bounds included).
Status check_position(std::optional<double> latitude, std::optional<double> longitude);

// Sets or (both absent) clears one item's position.
Status set_position(Library& library, std::string_view id, std::optional<double> latitude,
                    std::optional<double> longitude);

// Sets the position of every listed item, or of none when one is missing or anything fails.
Status set_positions(Library& library, const std::vector<std::string>& ids, std::optional<double> latitude,
                     std::optional<double> longitude);

// The camera name of the item's stored file, absent when it has none or cannot be read.
Result<std::optional<std::string>> item_camera(Library& library, std::string_view id);

}  // namespace tamsorel
