#pragma once
// Saved item filters: the stored text is checked with the filter reader but kept exactly as
// the interface sent it; the program never runs a smart filter itself.

#include "error/result.h"
#include "library/library.h"
#include "repository/tag_repository.h"

#include <string_view>
#include <vector>

namespace tamsorel {

Result<std::vector<SmartFilter>> smart_filters(Library& library);

// Checks in this order: the trimmed name is not empty ("スマートフィルタ名を入力してください"),
// the query reads as an item filter ("フィルタ条件が不正です: {reader's fault}"), no filter has
// the name without regard to ASCII case ("同名のスマートフィルタがあります: {trimmed name}").
Result<SmartFilter> create_smart_filter(Library& library, std::string_view name, std::string_view query);

// The same name checks; an id that names no filter changes nothing and is no error.
Status rename_smart_filter(Library& library, std::string_view id, std::string_view name);

// An id that names no filter is no error.
Status delete_smart_filter(Library& library, std::string_view id);

}  // namespace tamsorel
