/*
 * Makes the kept indexes the open library lacks, one per locked step, and reports progress through
 * the preparing event. A first step reads the library's path and the names still missing; each
 * later step installs one index, so commands run between them. Any early end still sends a closing
 * finished event.
 */
#include "services/library_content/kept_index_build.h"

#include "app/host.h"
#include "app/library_steps.h"
#include "app/logging.h"
#include "repository/kept_indexes.h"
#include "util/fault_injection.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tamsorel {
namespace {

void tell(App& app, const std::string& path, std::size_t done, std::size_t total, bool finished) {
    nlohmann::ordered_json payload;
    payload["path"] = path;
    payload["done"] = done;
    payload["total"] = total;
    payload["finished"] = finished;
    app.host.emit(kLibraryPreparingEvent, payload);
}

}  // namespace

void build_kept_indexes_in_steps(App& app) {
    const std::optional<uint64_t> serial = open_library_serial(app.state);
    if (!serial) return;
    const LibraryStep locked = steps_in_library(app.state, *serial);
    std::string path;
    auto listed = in_step(locked, [&](Library& library) {
        // Read inside the step, while the library is held, so the event names the library that was
        // listed.
        path = library.root.string();
        return with_connection(library.db, [](Connection& conn) { return missing_kept_indexes(conn); });
    });
    if (!listed) return;
    if (!listed->ok()) {
        log::warn(log::kTargetLibrary, "索引の確認に失敗: {}", listed->error().message());
        return;
    }
    const std::vector<std::string>& missing = listed->value();
    if (missing.empty()) return;
    tell(app, path, 0, missing.size(), false);
    std::size_t done = 0;
    for (const std::string& name : missing) {
        auto made = in_step(locked, [&](Library& library) {
            return with_connection(library.db, [&](Connection& conn) { return install_kept_index(conn, name); });
        });
        if (!made) break;  // closed or replaced meanwhile
        if (!made->ok()) {
            log::warn(log::kTargetLibrary, "索引 {} を作れません: {}", name, made->error().message());
            break;
        }
        ++done;
        // With 3 missing, the third index gives done 3, so finished is true and the function
        // returns here rather than reaching the final event.
        const bool last = done == missing.size();
        tell(app, path, done, missing.size(), last);
        if (last) return;
        // Runs only between indexes, never after the last one.
        run_test_hook(HookPoint::KeptIndexMade);
    }
    // Reached only through a break, with done below the total, for example 1 of 3.
    tell(app, path, done, missing.size(), true);
}

}  // namespace tamsorel
