#pragma once
// Handing items to other programs: the default program, a chosen program, the file manager;
// and the set of items handed over since the last refresh. The `library` lock is held only
// for the lookup of the item's file, never while another program is asked or started, and the
// set's own lock never while the `library` lock is held.

#include "app/app_state.h"
#include "error/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace tamsorel {

// Opens the item's stored file with the program the system associates with its type.
// Library "ファイルを開けません: {}" when the file is missing or the system refuses.
// On success the id is remembered.
Status open_item_external(App& app, const std::string& id);

// Starts `program` with the item's stored file (missing or not) as its one argument.
// Library "アプリを起動できません: {}" when it cannot be started. On success the id is remembered.
Status open_item_with(App& app, const std::string& id, const std::string& program);

// Shows the item's stored file selected in the file manager. Library "表示できません: {}".
// Nothing is remembered.
Status reveal_item(App& app, const std::string& id);

// Adds an id to the items handed to other programs.
void remember_opened(AppState& state, const std::string& id);

// Takes every remembered id out, leaving the set empty.
std::vector<std::string> take_opened(AppState& state);

}  // namespace tamsorel
