/*
 * Implements the item commands as thin wrappers. Most run a service function inside with_library
 * and turn its result into a reply: null_reply when there is no value, a JSON builder otherwise.
 * Permanent deletion, opening and revealing are given the whole App rather than a library. The
 * external refresh takes the ids of opened items, re-reads the changed ones under the library
 * lock, and passes the thumbnail work to the runtime so the reply does not wait for pictures.
 */
#include "commands/item_commands.h"

#include "commands/reply_json.h"
#include "services/external_open.h"
#include "services/item_edits.h"
#include "services/item_links.h"
#include "services/item_service.h"
#include "services/permanent_delete.h"

#include "app/runtime.h"
#include "services/library_content/refresh.h"
#include "thumbnail/jobs/thumbnail_jobs.h"

#include <utility>
#include <vector>

namespace tamsorel::commands {

Result<Json> items_trash(App& app, const Args& args) {
    return null_reply(with_library(app.state, [&](Library& lib) { return trash_items(lib, args.text_list("ids")); }));
}

Result<Json> items_restore(App& app, const Args& args) {
    return null_reply(with_library(app.state, [&](Library& lib) { return restore_items(lib, args.text_list("ids")); }));
}

Result<Json> items_delete_permanently(App& app, const Args& args) {
    return null_reply(delete_items_permanently(app, args.text_list("ids")));
}

Result<Json> items_export(App& app, const Args& args) {
    TAM_ASSIGN(int64_t count, with_library(app.state, [&](Library& lib) {
                   // destDir is passed both as a filesystem path and as the text it was given as.
                   return export_items(lib, args.text_list("ids"), args.path("destDir"), args.text("destDir"));
               }));
    return Json(count);
}

Result<Json> item_rename(App& app, const Args& args) {
    TAM_ASSIGN(Item item, with_library(app.state, [&](Library& lib) {
                   return rename_item(lib, args.text("id"), args.text("name"));
               }));
    return item_json(item);
}

Result<Json> item_set_location(App& app, const Args& args) {
    return null_reply(with_library(app.state, [&](Library& lib) {
        return set_position(lib, args.text("id"), args.opt_float("latitude"), args.opt_float("longitude"));
    }));
}

Result<Json> items_set_location(App& app, const Args& args) {
    return null_reply(with_library(app.state, [&](Library& lib) {
        return set_positions(lib, args.text_list("itemIds"), args.opt_float("latitude"),
                                args.opt_float("longitude"));
    }));
}

Result<Json> item_exif(App& app, const Args& args) {
    TAM_ASSIGN(std::optional<std::string> camera,
               with_library(app.state, [&](Library& lib) { return item_camera(lib, args.text("id")); }));
    return item_exif_json(camera);
}

Result<Json> item_links(App& app, const Args& args) {
    TAM_ASSIGN(ItemLinks links,
               with_library(app.state, [&](Library& lib) { return tamsorel::item_links(lib, args.text("id")); }));
    return item_links_json(links);
}

Result<Json> item_link_add(App& app, const Args& args) {
    return null_reply(with_library(app.state,
                             [&](Library& lib) { return add_link(lib, args.text("from"), args.text("to")); }));
}

Result<Json> item_link_remove(App& app, const Args& args) {
    return null_reply(with_library(app.state,
                             [&](Library& lib) { return remove_link(lib, args.text("from"), args.text("to")); }));
}

Result<Json> items_link_add(App& app, const Args& args) {
    return null_reply(with_library(app.state, [&](Library& lib) {
        return add_links_to(lib, args.text_list("fromIds"), args.text("to"));
    }));
}

Result<Json> item_open_external(App& app, const Args& args) {
    return null_reply(open_item_external(app, args.text("id")));
}

Result<Json> item_open_with(App& app, const Args& args) {
    return null_reply(open_item_with(app, args.text("id"), args.text("appPath")));
}

Result<Json> item_reveal(App& app, const Args& args) { return null_reply(reveal_item(app, args.text("id"))); }

namespace {

// changed is the reply's count of re-read items; jobs holds only those items that got a thumbnail
// job, so it can be shorter.
struct ExternalRefresh {
    int64_t changed = 0;
    std::vector<ThumbnailJob> jobs;
};

// The blocking part: re-reads the remembered items whose files changed, under the library
// lock, and builds the thumbnail jobs of those that have one while the lock is still held.
Result<ExternalRefresh> refresh_external_blocking(App& app, const std::vector<std::string>& ids) {
    return with_library(app.state, [&](Library& lib) -> Result<ExternalRefresh> {
        TAM_ASSIGN(std::vector<Item> changed, refresh_changed_items(lib, ids));
        ExternalRefresh out;
        out.changed = static_cast<int64_t>(changed.size());
        out.jobs = thumbnail_jobs_from_items(changed, lib);
        return out;
    });
}

}  // namespace

// Runs on a pool thread already (an asynchronous command), so the blocking part is called
// directly; an exception escaping it becomes the command's failure message in the dispatcher.
Result<Json> items_refresh_external(App& app, const Args&) {
    // The ids are taken out before anything else and are not put back whatever happens next.
    std::vector<std::string> ids = take_opened(app.state);
    // With no opened items the reply is 0 and the library lock is never taken.
    if (ids.empty()) return Json(0);
    TAM_ASSIGN(ExternalRefresh refreshed, refresh_external_blocking(app, ids));
    if (!refreshed.jobs.empty()) {
        // The jobs move into the task and the reply does not wait for them. app is captured by
        // reference, so it must outlive the spawned task.
        app.runtime.spawn([&app, jobs = std::move(refreshed.jobs)]() mutable {
            run_thumbnail_jobs(app, std::move(jobs), ThumbnailRunner::RefreshExternal);
        });
    }
    // Counts every changed item, including those that got no thumbnail job.
    return Json(refreshed.changed);
}

}  // namespace tamsorel::commands
