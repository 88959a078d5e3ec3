#pragma once
// Which items get a thumbnail, and the job of one item. Every builder of thumbnail jobs goes
// through these two: the import, the refresh and the integrity check of a library's content
// (services/library_content) and the builders of thumbnail_jobs.h.

#include "library/stored_files.h"
#include "repository/item.h"
#include "thumbnail/jobs/thumbnail_jobs.h"

#include <optional>
#include <string>
#include <string_view>

namespace tamsorel {

// Kind image, or extension exactly "pdf" (stored extensions are lower case).
inline bool wants_thumbnail_job(ItemKind kind, std::string_view ext) { return kind == ItemKind::Image || ext == "pdf"; }

// The job of one item: its stored file in "trash" or "files" as it is trashed or not, the
// target in "thumbs". Nothing when its id or file name is not one plain path component (such
// names could point outside the library).
inline std::optional<ThumbnailJob> thumbnail_job_for(const std::filesystem::path& root, const std::string& id,
                                                     bool trashed, const std::string& file_name) {
    auto source = stored_item_file(root, id, trashed, file_name);
    auto target = stored_thumbnail(root, id);
    if (!source.ok() || !target.ok()) return std::nullopt;
    return ThumbnailJob{id, std::move(source).value(), std::move(target).value()};
}

}  // namespace tamsorel
