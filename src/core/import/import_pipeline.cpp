#include "import/import_pipeline.h"

#include "import/content_facts.h"
#include "import/file_copy.h"
#include "import/file_facts.h"
#include "import/file_names.h"
#include "import/read_ahead_worker.h"
#include "import/record_batch.h"
#include "library/paths.h"
#include "library/stored_files.h"
#include "metadata/text_files.h"
#include "repository/item_repository.h"
#include "util/clock.h"
#include "util/message_text.h"
#include "util/ulid.h"

#include <exception>
#include <memory>
#include <system_error>

namespace tamsorel {
namespace {

// One path through every step up to its copy; the first failure is the path's reason. Its rows
// are written by `batch`, together with those of the files around it. `ahead` holds what was
// read of this path in advance; it stands in for the reads only when it came from the very file
// that step 1 found.
Result<import::StagedItem> stage_one(Library& library, const import::RecordBatch& batch,
                                     const std::filesystem::path& path, ImportOptions options,
                                     std::optional<import::ReadAhead> ahead) {
    TAM_ASSIGN(import::FileFacts facts, import::read_file_facts(path));
    if (ahead && (!ahead->hashed || ahead->hashed->identity != facts.identity)) ahead.reset();

    std::filesystem::path name_part = path.filename();
    if (name_part.empty() || name_part == "." || name_part == "..") return AppError::invalid_input(kNoFileName);
    // The stored copy and the record carry the name in NFC, so the names in the database and on
    // disk agree and a name typed composed finds a file named decomposed.
    std::string file_name = import::stored_file_name(import::path_text(name_part));
    std::string ext = import::item_ext(file_name);
    std::string display_name = import::item_display_name(file_name);
    ItemKind kind = classify_kind(ext);

    std::string hash;
    if (ahead) {
        hash = std::move(ahead->hashed->hash);
    } else {
        TAM_ASSIGN(import::HashedFile hashed, import::hash_file(path));
        hash = std::move(hashed.hash);
    }
    TAM_ASSIGN(std::optional<std::string> existing,
               with_connection(library.db, [&](Connection& conn) { return find_live_item_by_hash(conn, hash); }));
    if (!existing) existing = batch.waiting_with_hash(hash);
    if (existing) return AppError::library(fill_placeholder(kDuplicateContent, *existing));

    // Image facts (orientation, size, position, capture time) and the text, for new content only.
    import::ImageFacts image;
    if (kind == ItemKind::Image) image = ahead ? std::move(ahead->image) : import::read_image_facts(path, ext);
    bool is_text = indexes_text_body(kind, ext);
    std::string body;
    if (is_text) body = ahead ? std::move(ahead->body) : import::read_text_body_bounded(path);

    ItemTimes times =
        settle_item_times(facts.modified, facts.created, image.capture_time, options, now_unix_seconds());

    Item item;
    item.id = new_ulid();
    item.display_name = std::move(display_name);
    item.file_name = file_name;
    item.ext = std::move(ext);
    item.kind = kind;
    item.size = static_cast<int64_t>(facts.size);
    if (is_text) item.excerpt = make_excerpt(body);
    item.width = image.width;
    item.height = image.height;
    item.latitude = image.latitude;
    item.longitude = image.longitude;
    item.imported_at = times.imported_at;
    item.modified_at = times.modified_at;
    item.created_at = times.created_at;

    // The new item's folder is made and written beneath the library without going through a link.
    TAM_ASSIGN(StoredPath dir, stored_item_folder(library.root, item.id, false));
    TAM_ASSIGN(StoredFolder folder, StoredFolder::open(dir, true));
    if (Status copied = import::copy_file_into(path, folder.fd(), file_name); !copied.ok()) {
        (void)remove_stored(dir);  // a failure leaves an orphan folder, which the check reports
        return copied.error();
    }
    // The copy must carry the item's time, or the next refresh reads it as changed on disk; a
    // failure leaves it with the source's time.
    (void)import::set_modification_time(folder.fd(), file_name, item.modified_at);
    return import::StagedItem{0, std::move(item), std::move(hash), std::move(body), std::move(dir)};
}

// The batch's read-ahead thread; none for a single path, or when no thread can be had (every
// file is then read in its own turn).
std::unique_ptr<import::ReadAheadWorker> start_read_ahead(size_t path_count) {
    if (path_count < 2) return nullptr;
    try {
        return std::make_unique<import::ReadAheadWorker>();
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace

Result<std::string> hash_file_content(const std::filesystem::path& path) {
    TAM_ASSIGN(import::HashedFile hashed, import::hash_file(path));
    return std::move(hashed.hash);
}

ItemKind classify_kind(std::string_view ext) { return item_kind_from_word(import::classify_kind_name(ext)); }

ItemTimes settle_item_times(std::optional<int64_t> file_modified, std::optional<int64_t> file_created,
                            std::optional<int64_t> capture_time, ImportOptions options, int64_t now) {
    ItemTimes t;
    t.imported_at = now;
    if (options.exif_to_modified && capture_time) t.modified_at = *capture_time;
    else t.modified_at = file_modified.value_or(now);
    if (options.exif_to_created && capture_time) t.created_at = *capture_time;
    else t.created_at = file_created.value_or(t.modified_at);
    return t;
}

ImportReport import_paths(Library& library, const std::vector<std::filesystem::path>& paths,
                          const std::vector<std::string>& tag_ids, ImportOptions options, LibraryTurns* turns) {
    std::vector<std::optional<Result<Item>>> outcomes(paths.size());
    import::RecordBatch batch(library, tag_ids,
                              [&](size_t index, Result<Item> item) { outcomes[index] = std::move(item); });
    // While one file is copied, the next one is hashed and read: the two passes over the data
    // overlap, and the results are those of reading each file in its turn.
    std::unique_ptr<import::ReadAheadWorker> worker = start_read_ahead(paths.size());
    size_t reached = paths.size();  // the paths before this one were imported or skipped
    for (size_t i = 0; i < paths.size(); ++i) {
        if (turns != nullptr && i > 0 && turns->others_wait()) {
            // Nothing copied may wait in an open transaction while others use the library.
            batch.flush();
            if (!turns->let_others_in()) {
                reached = i;
                break;
            }
        }
        std::optional<import::ReadAhead> ahead;
        if (worker) {
            ahead = worker->take();
            if (i + 1 < paths.size()) worker->submit(paths[i + 1]);
        }
        Result<import::StagedItem> staged = stage_one(library, batch, paths[i], options, std::move(ahead));
        if (!staged.ok()) {
            outcomes[i] = std::move(staged).error();
            continue;
        }
        staged->index = i;
        batch.add(std::move(staged).value());
    }
    if (reached == paths.size()) batch.flush();

    ImportReport report;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i >= reached) {
            report.skipped.push_back({import::path_text(paths[i]), kLibraryGoneDuringImport});
            continue;
        }
        Result<Item>& item = *outcomes[i];
        if (item.ok()) {
            report.imported.push_back(std::move(item).value());
        } else {
            report.skipped.push_back({import::path_text(paths[i]), app_error_message(item.error())});
        }
    }
    return report;
}

}  // namespace tamsorel
