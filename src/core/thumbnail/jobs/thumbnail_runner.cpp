#include "app/app_state.h"
#include "app/host.h"
#include "app/logging.h"
#include "thumbnail/jobs/thumbnail_jobs.h"
#include "thumbnail/thumbnail.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace tamsorel {
namespace {

const char* log_target(ThumbnailRunner runner) {
    return runner == ThumbnailRunner::LibraryCheck || runner == ThumbnailRunner::RefreshAfterOpen
               ? log::kTargetLibrary
               : log::kTargetItems;
}

void log_skip(ThumbnailRunner runner, const std::string& id, const std::string& message) {
    const char* target = log_target(runner);
    if (runner == ThumbnailRunner::Import) {
        log::info(target, "サムネイル生成をスキップ ({}): {}", id, message);
    } else {
        log::info(target, "サムネイル再生成をスキップ ({}): {}", id, message);
    }
}

}  // namespace

void emit_thumbnail_ready(Host& host, std::string_view item_id) {
    try {
        nlohmann::ordered_json payload = nlohmann::ordered_json::object();
        payload["itemId"] = std::string(item_id);
        host.emit("thumbnail:ready", payload);
    } catch (...) {
        // An event that cannot be sent (say, the window is gone) is dropped.
    }
}

void emit_thumbnail_ready(App& app, std::string_view item_id) { emit_thumbnail_ready(app.host, item_id); }

void run_thumbnail_jobs(App& app, std::vector<ThumbnailJob> jobs, ThumbnailRunner runner) {
    for (const ThumbnailJob& job : jobs) {
        Status made = generate_thumbnail(job.source, job.target);
        if (made.ok()) {
            emit_thumbnail_ready(app, job.item_id);
        } else {
            try {
                log_skip(runner, job.item_id, app_error_message(made.error()));
            } catch (const std::exception&) {
                // A log line that cannot be written must not stop the other thumbnails.
            }
        }
    }
}

void run_thumbnail_jobs(App& app, std::vector<ThumbnailJob> jobs) {
    run_thumbnail_jobs(app, std::move(jobs), ThumbnailRunner::LibraryCheck);
}

}  // namespace tamsorel
