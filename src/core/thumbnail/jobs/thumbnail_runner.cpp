#include "app/app_state.h"
#include "app/host.h"
#include "app/logging.h"
#include "app/pool_threads.h"
#include "thumbnail/jobs/ordered_render.h"
#include "thumbnail/jobs/thumbnail_jobs.h"
#include "thumbnail/decoded_image.h"
#include "thumbnail/thumbnail.h"
#include "util/hardware_threads.h"
#include "util/thread_name.h"

#include <asio/post.hpp>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>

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

// How much nicer than the thread that starts it a picture worker runs. Pictures are made on every
// core; at this weight an import, the command thread and the window's own work get a core back
// almost at once when they need it, and the pictures still take every core that is idle.
constexpr int kWorkerNiceness = 10;

// Lowers the calling thread's scheduling priority (on Linux the nice value is per thread).
// Raising niceness needs no privilege; a failure only leaves the thread as it was.
void run_nicer() {
    const pid_t self = ::gettid();
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, static_cast<id_t>(self));
    if (now == -1 && errno != 0) return;
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(self), std::min(now + kWorkerNiceness, 19));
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

ThumbnailWorkers::ThumbnailWorkers() : ThumbnailWorkers(usable_processors()) {}

ThumbnailWorkers::ThumbnailWorkers(std::size_t cores, uint64_t budget_bytes, MemoryBudget::Clock::duration patience)
    : threads(std::max<std::size_t>(cores, 1)), budget(budget_bytes, patience), big_pictures(threads), pool(threads + 1) {
    on_each_pool_thread(pool, threads + 1, [](std::size_t i) {
        name_this_thread("tam-thumb-" + std::to_string(i));
        run_nicer();
    });
}

namespace {

// One job on the workers: its picture, made once its decode is not put aside.
struct PictureJob {
    ThumbnailWorkers& workers;
    std::shared_ptr<const RenderPicture> render;
    StoredPath source;
    std::promise<Result<WebPBytes>> picture;
};

// Makes the job's picture on a worker. Put aside, the job is posted again by the lane once a place
// is free, holding it; this run's result is dropped. The place is given back before the picture
// is handed on.
void run_picture_job(const std::shared_ptr<PictureJob>& job, bool holds_place) {
    std::optional<Result<WebPBytes>> picture;
    {
        BigPictureLane::Turn turn(job->workers.big_pictures, holds_place, [job] {
            asio::post(job->workers.pool, [job] { run_picture_job(job, true); });
        });
        Result<WebPBytes> made = (*job->render)(job->source, job->workers.budget);
        if (!turn.put_aside()) picture.emplace(std::move(made));
    }
    if (picture) job->picture.set_value(std::move(*picture));
}

}  // namespace

void render_in_job_order(ThumbnailWorkers& workers, const std::vector<ThumbnailJob>& jobs, const FinishPicture& finish,
                         const std::atomic<bool>* stop) {
    render_in_job_order(
        workers, jobs, finish,
        [](const StoredPath& source, MemoryBudget& budget) { return render_stored_thumbnail(source, budget); }, stop);
}

void render_in_job_order(ThumbnailWorkers& workers, const std::vector<ThumbnailJob>& jobs, const FinishPicture& finish,
                         RenderPicture render, const std::atomic<bool>* stop) {
    // Shared with the jobs: a run put aside may still be returning from it when its rerun has
    // finished and this runner has gone.
    const auto shared_render = std::make_shared<const RenderPicture>(std::move(render));
    const std::size_t ahead = workers.threads;
    std::deque<std::future<Result<WebPBytes>>> pending;
    std::size_t next = 0;
    auto start_next = [&] {
        auto job = std::make_shared<PictureJob>(PictureJob{workers, shared_render, jobs[next].source, {}});
        pending.push_back(job->picture.get_future());
        asio::post(workers.pool, [job] { run_picture_job(job, false); });
        ++next;
    };
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        while (next < jobs.size() && next < i + ahead && !(stop != nullptr && stop->load())) start_next();
        if (pending.empty()) break;  // stopped: nothing begun is left
        Result<WebPBytes> picture = pending.front().get();
        pending.pop_front();
        finish(jobs[i], std::move(picture));
    }
}

void run_thumbnail_jobs(App& app, std::vector<ThumbnailJob> jobs, ThumbnailRunner runner) {
    render_in_job_order(app.thumbnails, jobs, [&](const ThumbnailJob& job, Result<WebPBytes> picture) {
        Status made = picture.ok() ? store_thumbnail(job.target, *picture) : Status(std::move(picture).error());
        if (made.ok()) {
            emit_thumbnail_ready(app, job.item_id);
        } else {
            try {
                log_skip(runner, job.item_id, app_error_message(made.error()));
            } catch (const std::exception&) {
                // A log line that cannot be written must not stop the other thumbnails.
            }
        }
    }, &app.state.stopping);
}

void run_thumbnail_jobs(App& app, std::vector<ThumbnailJob> jobs) {
    run_thumbnail_jobs(app, std::move(jobs), ThumbnailRunner::LibraryCheck);
}

}  // namespace tamsorel
