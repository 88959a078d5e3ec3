#pragma once
// The integrity check of an open library: puts back item folders left in the other place than
// their row says, re-reads changed files, finds items whose stored file is missing, thumbnails
// that should exist and do not, and folders that belong to no item, and makes the full-text index
// hold one right entry per item (rewriting only those missing or wrong). Every entry is looked
// at beneath the library without following a link: an item whose folder or stored file is a
// link counts as missing (nothing of it is read), and a thumbnail that is a link is removed and
// made again. Apart from putting folders back and
// removing such links it never deletes, moves or creates anything on disk; the thumbnails it
// finds missing are returned as jobs for the caller to run.

#include "error/result.h"
#include "library/library.h"
#include "services/library_content/refresh.h"
#include "thumbnail/jobs/thumbnail_jobs.h"

#include <cstdint>
#include <functional>
#include <optional>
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

// Runs the check on a library that other commands use meanwhile. Every pass holds the library
// lock (through `locked`) only in short steps: reading a batch of rows, writing a batch of
// full-text entries or one changed item, putting a folder back. Files are looked at, hashed and
// read with no lock held, and whatever a command changed between two steps is judged as it is
// then. A database error ends the check with that error (what earlier passes committed stays);
// nullopt when the library went away before the end.
// `on_pass`, when given, is told the name of each pass (and of each kind of step of the
// full-text pass) as it begins, before its first step: what times the steps by pass.
using CheckPassStarted = std::function<void(const char* pass)>;
Result<std::optional<IntegrityResult>> check_integrity_in_steps(const LibraryStep& locked,
                                                                const CheckPassStarted& on_pass = {});


}  // namespace tamsorel
