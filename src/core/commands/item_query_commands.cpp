#include "commands/item_query_commands.h"

#include "commands/not_implemented.h"

namespace tamsorel::commands {

Result<Json> items_query(App&, const Args&) { return not_implemented("items_query"); }
Result<Json> items_locations(App&, const Args&) { return not_implemented("items_locations"); }

std::string check_item_filter(const Json& value) {
    return value.is_object() || value.is_array() ? std::string() : "型が違います: ItemFilter が必要です";
}

std::string check_sort_key(const Json& value) {
    return value.is_string() ? std::string() : "型が違います: 並び順の名前が必要です";
}

}  // namespace tamsorel::commands
