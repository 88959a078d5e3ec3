#pragma once
// The integrity check of an open library: puts back item folders left in the other place than
// their row says, re-reads changed files, finds items whose stored file is missing, thumbnails
// that should exist and do not, and folders that belong to no item, and rebuilds the whole
// full-text index. Every entry is looked at beneath the library without following a link: an
// item whose folder or stored file is a link counts as missing (nothing of it is read), and a
// thumbnail that is a link is removed and made again. Apart from putting folders back and
// removing such links it never deletes, moves or creates anything on disk; the thumbnails it
// finds missing are returned as jobs for the caller to run.

#include "error/result.h"
#include "library/library.h"
#include "thumbnail/jobs/thumbnail_jobs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tamsorel {

struct MissingItem {
    std::string id;
    std::string display_name;
    bool operator==(const MissingItem&) const = default;
};

struct CheckReport {
    std::vector<MissingItem> missing;      // in the order of the item scan
    std::vector<std::string> orphan_dirs;  // full paths, sorted by their UTF-8 bytes
    uint64_t thumbs_queued = 0;
    uint64_t fts_rebuilt = 0;
    uint64_t refreshed = 0;  // items re-read because they changed, or whose folder was put back
};

struct IntegrityResult {
    CheckReport report;
    // Thumbnails to make: those of changed items first, then those found missing.
    std::vector<ThumbnailJob> jobs;
};

// Runs the check. The caller holds AppState's library lock for the whole check; the database
// lock is taken around each query and transaction. A database error ends the check with that
// error (what earlier passes committed stays).
Result<IntegrityResult> check_integrity(Library& library);

}  // namespace tamsorel
