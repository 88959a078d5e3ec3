#pragma once
// Thumbnail pictures made on every core for a runner that must finish its jobs in list order.

#include "error/result.h"
#include "thumbnail/jobs/thumbnail_jobs.h"
#include "thumbnail/webp_encode.h"

#include <functional>
#include <vector>

namespace tamsorel {

// Makes the pictures of the jobs (render_thumbnail) on a pool of one thread per core that every
// runner shares, each runner at most that many jobs ahead of the one it waits for, and hands
// each picture, or its error, to `finish` on the calling thread in job order. So memory stays
// bounded by the number of workers, and whatever `finish` does happens in the order of the list.
void render_in_job_order(const std::vector<ThumbnailJob>& jobs,
                         const std::function<void(const ThumbnailJob&, Result<WebPBytes>)>& finish);

}  // namespace tamsorel
