#include "thumbnail/jobs/thumbnail_jobs.h"

#include "library/library.h"
#include "repository/item.h"

#include <optional>

namespace tamsorel {
namespace {

std::optional<ThumbnailJob> job_for(const Library& library, const Item& item) {
    auto source = stored_item_file(library.root, item.id, item.trashed_at.has_value(), item.file_name);
    auto target = stored_thumbnail(library.root, item.id);
    if (!source.ok() || !target.ok()) return std::nullopt;
    return ThumbnailJob{item.id, std::move(source).value(), std::move(target).value()};
}

}  // namespace

bool wants_thumbnail_job(const Item& item) { return item.kind == ItemKind::Image || item.ext == "pdf"; }

std::vector<ThumbnailJob> thumbnail_jobs_from_items(const std::vector<Item>& items, const Library& library) {
    std::vector<ThumbnailJob> jobs;
    for (const Item& item : items) {
        if (!wants_thumbnail_job(item)) continue;
        if (auto job = job_for(library, item)) jobs.push_back(std::move(*job));
    }
    return jobs;
}

}  // namespace tamsorel
