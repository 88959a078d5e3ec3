#pragma once
// What the migration reads of an Eagle item's "metadata.json".

#include "error/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace tamsorel::migrate {

struct EagleItem {
    std::string name;               // the item file's name without its extension
    std::string ext;                // its extension without the dot
    std::vector<std::string> tags;  // tag texts in order
    bool is_deleted = false;        // in the Eagle application's trash
};

// Parses the whole text of "metadata.json": an object (other keys passed over, a key given
// twice refused) or an array of at most four elements in the order name, ext, tags, isDeleted.
// A fault is AppError::Json whose text ends with " at line L column C".
Result<EagleItem> parse_eagle_item(std::string_view text);

}  // namespace tamsorel::migrate
