#pragma once
// Thumbnail pictures made on every core for a runner that must finish its jobs in list order.

#include "error/result.h"
#include "thumbnail/jobs/thumbnail_jobs.h"
#include "thumbnail/webp_encode.h"

#include <asio/thread_pool.hpp>

#include <cstddef>
#include <functional>
#include <vector>

namespace tamsorel {

// The threads that make thumbnail pictures. `on_start`, when given, runs once on each thread
// before any picture; the constructor returns when every thread has run it.
struct ThumbnailWorkers {
    explicit ThumbnailWorkers(std::size_t count, const std::function<void()>& on_start = {});
    std::size_t threads;
    asio::thread_pool pool;
};

// One thread per core, shared by every runner, so two imports at once still decode on no more
// threads than there are cores; they run at a lower scheduling priority than the threads that
// hand them work (commands, imports), so making thumbnails on every core never holds those up.
ThumbnailWorkers& thumbnail_workers();

using FinishPicture = std::function<void(const ThumbnailJob&, Result<WebPBytes>)>;

// Makes the pictures of the jobs (render_thumbnail) on the workers, each runner at most as many
// jobs ahead of the one it waits for as there are workers, and hands each picture, or its
// error, to `finish` on the calling thread in job order. Whatever `finish` does happens in the
// order of the list; the memory the pictures take while they are decoded is the thumbnail
// budget's to bound.
void render_in_job_order(ThumbnailWorkers& workers, const std::vector<ThumbnailJob>& jobs, const FinishPicture& finish);
void render_in_job_order(const std::vector<ThumbnailJob>& jobs, const FinishPicture& finish);

}  // namespace tamsorel
