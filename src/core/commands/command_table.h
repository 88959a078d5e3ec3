#pragma once
// The table of every command the interface can call, for the dispatcher.

#include "app/dispatcher.h"

#include <vector>

namespace tamsorel {

const std::vector<CommandSpec>& command_table();

}  // namespace tamsorel
