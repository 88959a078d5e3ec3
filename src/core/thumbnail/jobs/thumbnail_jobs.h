#pragma once
// Thumbnails made in the background: jobs built from items, and the runner that works through
// them on the blocking pool, announcing each finished thumbnail with "thumbnail:ready".
// This header stays light: the import and the library-content rules name ThumbnailJob without
// pulling in the runner.

#include "library/stored_files.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tamsorel {

struct App;
class Host;
struct Item;
struct Library;

// One thumbnail to make. The places name their library folder, so a job stays usable after the
// library lock is released, and even after its library was closed. Both are reached beneath
// that folder without following a link (stored_files.h): a stored file or thumbnail replaced
// by a link is neither drawn nor written through.
struct ThumbnailJob {
    std::string item_id;
    StoredPath source;  // the item's stored file
    StoredPath target;  // its thumbnail file, "thumbs/<id>.webp"
    bool operator==(const ThumbnailJob&) const = default;
};

// Whether an item gets a thumbnail at all: kind image, or ext exactly "pdf".
bool wants_thumbnail_job(const Item& item);

// One job per item of kind image or with ext "pdf", in the items' order: the stored file in
// "trash" or "files" as the item is trashed or not, the target in "thumbs". Other items are
// passed over, and so is an item whose id or file name is not one plain path component (such
// names could point outside the library). Reads nothing from disk; never fails.
std::vector<ThumbnailJob> thumbnail_jobs_from_items(const std::vector<Item>& items, const Library& library);

// The same jobs for a batch just imported, in the order the item list shows them by default:
// newest import first, and among items imported in the same second the later id first (the
// list's "importedDesc"). The cards at the top of the grid are the first ones drawn, so a large
// import fills the first screen first instead of last.
std::vector<ThumbnailJob> thumbnail_jobs_newest_first(const std::vector<Item>& items, const Library& library);

// Which work started a runner; it fixes the runner's log line.
enum class ThumbnailRunner {
    Import,           // "サムネイル生成をスキップ ({}): {}", target tamsorel_lib::commands::items
    RefreshExternal,  // "サムネイル再生成をスキップ ({}): {}", target tamsorel_lib::commands::items
    LibraryCheck,     // "サムネイル再生成をスキップ ({}): {}", target tamsorel_lib::commands::library
    RefreshAfterOpen, // the same line and target as LibraryCheck
};

// Works through the jobs in list order on the calling thread (a blocking-pool thread), the
// pictures made ahead on every core (render_in_job_order): writes each thumbnail, then
// "thumbnail:ready" {"itemId"} on success; on failure one Info line with the item id and the
// error's user message, and on to the next job. Takes no lock of the application state. Start
// it with app.runtime.spawn and do not wait for it. Once the program ends (AppState::stopping)
// it begins no further picture; the thumbnails left are those a thumbnail-less item gets from
// the integrity check.
void run_thumbnail_jobs(App& app, std::vector<ThumbnailJob> jobs, ThumbnailRunner runner);

// The runner started after the integrity check (ThumbnailRunner::LibraryCheck).
void run_thumbnail_jobs(App& app, std::vector<ThumbnailJob> jobs);

// Sends "thumbnail:ready" with {"itemId": id} to every web view; failures are ignored.
void emit_thumbnail_ready(App& app, std::string_view item_id);
void emit_thumbnail_ready(Host& host, std::string_view item_id);

}  // namespace tamsorel
