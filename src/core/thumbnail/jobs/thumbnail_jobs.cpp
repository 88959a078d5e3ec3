/*
 * Builds thumbnail jobs from items, keeping only images and PDFs and dropping any whose paths
 * cannot be formed under the library root; for an import, items are first ordered newest first.
 */
#include "thumbnail/jobs/thumbnail_jobs.h"

#include "library/library.h"
#include "repository/item.h"
#include "thumbnail/jobs/job_rule.h"

#include <algorithm>

namespace tamsorel {

bool wants_thumbnail_job(const Item& item) { return wants_thumbnail_job(item.kind, item.ext); }

std::vector<ThumbnailJob> thumbnail_jobs_from_items(const std::vector<Item>& items, const Library& library) {
    std::vector<ThumbnailJob> jobs;
    for (const Item& item : items) {
        if (!wants_thumbnail_job(item)) continue;
        auto job = thumbnail_job_for(library.root, item.id, item.trashed_at.has_value(), item.file_name);
        if (job) jobs.push_back(std::move(*job));
    }
    return jobs;
}

std::vector<ThumbnailJob> thumbnail_jobs_newest_first(const std::vector<Item>& items, const Library& library) {
    std::vector<Item> ordered = items;
    // Equal imported_at values are ordered by id, later id first; the sort runs on a copy, leaving
    // the caller's list as it was.
    std::stable_sort(ordered.begin(), ordered.end(), [](const Item& a, const Item& b) {
        if (a.imported_at != b.imported_at) return a.imported_at > b.imported_at;
        return a.id > b.id;
    });
    return thumbnail_jobs_from_items(ordered, library);
}

}  // namespace tamsorel
