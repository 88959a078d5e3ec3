#pragma once
// Tags and notes put into a test library by the core's own rules (the tag and note services),
// beside the items of library_builder.h.

#include "library/library.h"
#include "repository/item.h"
#include "repository/tag_repository.h"

#include "library_builder.h"

#include <string>
#include <string_view>
#include <vector>

namespace tamsorel::testing {

// The tag with this name (made when missing), and tags attached to items.
Tag add_tag(Library& library, std::string_view name);
void tag_items(Library& library, const std::vector<std::string>& item_ids, const std::vector<std::string>& tag_ids);

// A note made and saved as the note commands do.
Item add_note(Library& library, std::string_view title, std::string_view content = "");

}  // namespace tamsorel::testing
