#pragma once
// The migration of an Eagle library into an existing library: the run and its per-item step.

#include "error/result.h"
#include "import/import_pipeline.h"
#include "library/library.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace tamsorel::migrate {

struct MigrationCounters {
    uint64_t scanned_count = 0;
    uint64_t imported_count = 0;
    uint64_t merged_count = 0;
    uint64_t deleted_count = 0;
    uint64_t missing_count = 0;
    uint64_t error_count = 0;
};

// Trimmed tag text in NFC (compared exactly) → the id of the tag found or created for it.
using TagCache = std::map<std::string, std::string>;

// One item folder: reads its metadata, chooses its file, finds or creates its tags and imports
// it through `session` (or adds its tags to the item that already holds its content). Increments
// the imported, merged, deleted and missing counters; returns the error text of a failed step.
// The imported file's rows may still wait in the session (see ImportSession).
Result<void> migrate_item_folder(Library& library, ImportSession& session, const std::filesystem::path& folder,
                                 TagCache& tag_cache, MigrationCounters& counters);

// Opens the target library for the run; its lock is held until the Library is released. On
// failure writes the cannot-open line to `err` and returns null.
std::unique_ptr<Library> open_target_library(const std::string& target_arg, std::ostream& err);

// Asked before each item folder: the number of a signal that asks the run to stop, or 0.
using StopRequested = std::function<int()>;

// The whole run: `args` are the program's arguments (its own name first). Progress and errors
// go to `err`, the summary to `out`. Returns the exit code: 2 for a wrong number of arguments,
// 1 when the run ends before its walk over "images", 0 when the walk was completed, and 128 plus
// the signal's number when `stop` asked it to stop: the items handled until then are committed,
// and what was imported is written with the stopped line.
int run_migration(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                  const StopRequested& stop = {});

// The progress line (written once the items handled so far are committed), the summary line and
// the line of a run that was stopped.
std::string progress_line(const MigrationCounters& c);
std::string summary_line(const MigrationCounters& c);
std::string stopped_line(const MigrationCounters& c);

}  // namespace tamsorel::migrate
