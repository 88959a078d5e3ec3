#pragma once
// Thumbnail pictures made on every core for a runner that must finish its jobs in list order.

#include "error/result.h"
#include "thumbnail/big_picture_lane.h"
#include "thumbnail/jobs/thumbnail_jobs.h"
#include "thumbnail/memory_budget.h"
#include "thumbnail/webp_encode.h"

#include <asio/thread_pool.hpp>

#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

namespace tamsorel {

// The threads that make thumbnail pictures, and the memory budget their decodes share. The
// program makes one set, beside its runtime, and every runner uses it: one thread per core, so
// two imports at once still decode on no more threads than there are cores, and one thread more
// that big pictures never take (big_picture_lane.h): however many big ones were asked for
// first, an ordinary picture finds a worker. With one core the two threads share it. They run at
// a lower scheduling priority than the threads that hand them work (commands, imports), so
// making thumbnails on every core never holds those up; they are named "tam-thumb-<n>". The
// constructor returns when every thread has started.
struct ThumbnailWorkers {
    ThumbnailWorkers();  // usable_processors() cores, default_thumbnail_budget_bytes()
    explicit ThumbnailWorkers(std::size_t cores, uint64_t budget_bytes = default_thumbnail_budget_bytes(),
                              MemoryBudget::Clock::duration patience = MemoryBudget::kDefaultPatience);
    std::size_t threads;  // the cores: how many big pictures are decoded at once, and how far a runner works ahead
    MemoryBudget budget;
    BigPictureLane big_pictures;  // `threads` places
    asio::thread_pool pool;  // threads + 1; last: its threads are stopped before the budget and the lane go
};

using FinishPicture = std::function<void(const ThumbnailJob&, Result<WebPBytes>)>;
// Makes the picture of one stored file, its decode's memory reserved from the budget.
using RenderPicture = std::function<Result<WebPBytes>(const StoredPath& source, MemoryBudget& budget)>;

// Makes the pictures of the jobs (render_stored_thumbnail, or `render`) on the workers, each
// runner at most as many jobs ahead of the one it waits for as there are cores, and hands each
// picture, or its error, to `finish` on the calling thread in job order. Whatever `finish` does
// happens in the order of the list; the memory the pictures take while they are decoded is the
// workers' budget's to bound. A job put aside by the lane runs again later on its own; its
// picture still comes to `finish` in its turn. Once `stop` is set no further picture is begun:
// those under way still come to `finish`, and the jobs after them are left.
void render_in_job_order(ThumbnailWorkers& workers, const std::vector<ThumbnailJob>& jobs, const FinishPicture& finish,
                         const std::atomic<bool>* stop = nullptr);
void render_in_job_order(ThumbnailWorkers& workers, const std::vector<ThumbnailJob>& jobs, const FinishPicture& finish,
                         RenderPicture render, const std::atomic<bool>* stop = nullptr);

}  // namespace tamsorel
