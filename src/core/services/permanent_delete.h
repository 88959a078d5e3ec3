#pragma once
// The permanent delete as the command runs it. Deleting many items writes the pages of every
// index that holds them (10 000 items at 500 000: tens of megabytes of log), and the commit
// that leaves the log that long would copy it back into the database file and sync it before
// the command could reply, with the library lock held (0.8 s of the 1.6 s). The delete's
// commit leaves the log as it is, and the log is checkpointed on the runtime pool afterwards
// from a connection of its own, with no lock held, while the commands go on with theirs.

#include "app/app_state.h"
#include "error/result.h"

#include <string>
#include <vector>

namespace tamsorel {

// delete_items_permanently (services/item_service.h) on the open library; a log its commit
// left long is checkpointed after, on the runtime pool.
Status delete_items_permanently(App& app, const std::vector<std::string>& ids);

}  // namespace tamsorel
