#include "services/permanent_delete.h"

#include "app/runtime.h"
#include "library/paths.h"
#include "repository/wal_checkpoints.h"
#include "services/item_service.h"

#include <filesystem>
#include <utility>

namespace tamsorel {
namespace {

// A passive checkpoint of the library's log from a connection of its own; should that fail, on
// the library's connection, as the commit would have done it (when the library is still the
// open one).
void checkpoint_log(AppState& state, const std::filesystem::path& root) {
    auto checkpointer = WalCheckpointer::open(root / kDatabaseFileName);
    if (checkpointer.ok() && checkpointer->checkpoint().ok()) return;
    (void)with_library(state, [&](Library& library) -> Status {
        if (library.root != root) return {};
        return with_connection(library.db, [](Connection& conn) { return checkpoint_on_connection(conn); });
    });
}

}  // namespace

Status delete_items_permanently(App& app, const std::vector<std::string>& ids) {
    int frames = 0;
    std::filesystem::path root;
    Status deleted = with_library(app.state, [&](Library& library) {
        const CheckpointsHeldBack held(library.db);
        Status st = delete_items_permanently(library, ids);
        frames = held.frames();
        root = library.root;
        return st;
    });
    if (frames >= kCheckpointFrames) {
        app.runtime.spawn([&state = app.state, root = std::move(root)] { checkpoint_log(state, root); });
    }
    return deleted;
}

}  // namespace tamsorel
