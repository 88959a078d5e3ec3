#include "services/library_content/integrity.h"

#include "services/library_content/misplaced_folders.h"
#include "library/paths.h"
#include "library/stored_files.h"
#include "services/library_content/refresh.h"
#include "metadata/text_files.h"
#include "repository/database.h"
#include "repository/fts_repository.h"
#include "repository/item_repository.h"
#include "util/ascii.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tamsorel {
namespace {
namespace fs = std::filesystem;

// Rebuilds the whole full-text index from the stored files, one row at a time inside one
// transaction, so no more than one body is held in memory. Returns the number of entries.
Result<uint64_t> rebuild_full_text(Library& library) {
    TAM_ASSIGN(std::vector<FtsSourceRow> sources,
               with_connection(library.db, [](Connection& conn) { return list_fts_sources(conn); }));
    return with_transaction(library.db, [&](Connection& conn) -> Result<uint64_t> {
        TAM_TRY(begin_rebuild_fts_index(conn));
        for (auto& s : sources) {
            FtsRow row{std::move(s.id), std::move(s.display_name), std::move(s.file_name), std::move(s.memo), {}};
            if (indexes_text_body(s.kind, s.ext)) {
                auto at = stored_item_file(library.root, row.id, s.trashed, row.file_name);
                if (at.ok()) row.body = read_text_body_or_empty(*at);
            }
            TAM_TRY(insert_fts_entry(conn, row));
        }
        return static_cast<uint64_t>(sources.size());
    });
}

Result<bool> full_text_map_incomplete(Library& library) {
    return with_connection(library.db, [](Connection& conn) { return fts_map_incomplete(conn); });
}

bool wants_thumbnail(ItemKind kind, std::string_view ext) { return kind == ItemKind::Image || ext == "pdf"; }

// The extension of a stored file's name in ASCII lower case ("" when it has none).
std::string file_name_ext_lower(std::string_view file_name) {
    std::string ext = fs::path(file_name).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    return ascii_lower(ext);
}

// How one item's entries stand, each looked at without following a link anywhere beneath the
// library. An item whose stored file is missing, or reached through a link (at the item's
// folder or at the file's own name), is missing: nothing of it is read. A live image or PDF
// whose thumbnail is missing wants a new one; a thumbnail that is a link wants a new one after
// the link is removed (it would show whatever it points to).
struct ItemEntries {
    bool missing = false;
    bool wants_thumbnail = false;
    bool thumbnail_is_link = false;
};

ItemEntries classify_item_entries(const Library& library, const ItemFileRow& row) {
    ItemEntries out;
    auto file = stored_item_file(library.root, row.id, row.trashed, row.file_name);
    const StoredKind kind = file.ok() ? stored_kind(*file) : StoredKind::Missing;
    if (kind == StoredKind::Missing || kind == StoredKind::Link) {
        out.missing = true;
        return out;
    }
    if (kind != StoredKind::File || row.trashed) return out;
    if (row.kind != ItemKind::Image && file_name_ext_lower(row.file_name) != "pdf") return out;
    auto thumb = stored_thumbnail(library.root, row.id);
    if (!thumb.ok()) return out;
    const StoredKind thumb_kind = stored_kind(*thumb);
    out.thumbnail_is_link = thumb_kind == StoredKind::Link;
    out.wants_thumbnail = thumb_kind != StoredKind::File;
    return out;
}

// Removes a thumbnail that is a link (the link only; a linked "thumbs" folder is left alone).
void remove_linked_thumbnail(const Library& library, const std::string& id) {
    auto thumb = stored_thumbnail(library.root, id);
    if (!thumb.ok()) return;
    auto thumbs = StoredFolder::open(thumb->folder());
    if (thumbs.ok()) (void)remove_entry_at(thumbs->fd(), thumb->name());
}

// A job for a live item's thumbnail; nullopt when its names could point outside the library.
std::optional<ThumbnailJob> live_thumbnail_job(const Library& library, const std::string& id,
                                               const std::string& file_name) {
    auto source = stored_item_file(library.root, id, false, file_name);
    auto target = stored_thumbnail(library.root, id);
    if (!source.ok() || !target.ok()) return std::nullopt;
    return ThumbnailJob{id, std::move(source).value(), std::move(target).value()};
}

// Folders directly inside `dir` whose name is no item's id. A folder that cannot be listed, and
// an entry that cannot be read, is passed over.
void collect_orphan_dirs(const fs::path& dir, const std::unordered_set<std::string>& ids,
                         std::vector<std::string>& out) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        std::error_code status_ec;
        fs::file_status status = it->status(status_ec);
        if (status_ec || !fs::is_directory(status)) continue;
        if (ids.count(it->path().filename().string())) continue;
        out.push_back(it->path().string());
    }
}

}  // namespace

Result<IntegrityResult> check_integrity(Library& library) {
    IntegrityResult result;
    CheckReport& report = result.report;

    // An item without a full-text map row would make the refresh of a text item fail forever,
    // and with it every check: rebuild the index first so the passes below can run.
    TAM_ASSIGN(bool damaged, full_text_map_incomplete(library));
    if (damaged) TAM_TRY(rebuild_full_text(library));

    // Folders left in the other place than their row says go back first, so the passes below
    // find their files. Each such item counts as refreshed: its files and its row agree again.
    TAM_ASSIGN(std::vector<std::string> put_back, put_back_misplaced_folders(library));

    // 1-2. Changed files, and the thumbnails of the changed live images and PDFs.
    TAM_ASSIGN(std::vector<Item> changed, refresh_changed_items(library));
    std::unordered_set<std::string> refreshed(put_back.begin(), put_back.end());
    for (const auto& item : changed) refreshed.insert(item.id);
    report.refreshed = refreshed.size();
    std::unordered_set<std::string> queued;
    for (const auto& item : changed) {
        if (item.trashed_at || !wants_thumbnail(item.kind, item.ext)) continue;
        if (auto job = live_thumbnail_job(library, item.id, item.file_name)) {
            queued.insert(item.id);
            result.jobs.push_back(std::move(*job));
        }
    }

    // 3. Every item's stored file, and the thumbnails that should exist and do not.
    TAM_ASSIGN(std::vector<ItemFileRow> files,
               with_connection(library.db, [](Connection& conn) { return list_item_files(conn); }));
    std::vector<std::string> missing_ids;
    std::unordered_set<std::string> all_ids;
    for (const auto& row : files) {
        all_ids.insert(row.id);
        const ItemEntries entries = classify_item_entries(library, row);
        if (entries.missing) {
            missing_ids.push_back(row.id);
            continue;
        }
        if (!entries.wants_thumbnail) continue;
        if (entries.thumbnail_is_link) remove_linked_thumbnail(library, row.id);
        if (queued.count(row.id)) continue;
        if (auto job = live_thumbnail_job(library, row.id, row.file_name)) result.jobs.push_back(std::move(*job));
    }

    // 4. The missing items that still have a row.
    TAM_TRY(with_connection(library.db, [&](Connection& conn) -> Status {
        for (const auto& id : missing_ids) {
            TAM_ASSIGN(std::optional<Item> item, get_item(conn, id));
            if (item) report.missing.push_back({item->id, item->display_name});
        }
        return ok_status();
    }));

    // 5. Folders that belong to no item (a trashed item's folder in "files" is no orphan either).
    collect_orphan_dirs(library.root / kFilesDirName, all_ids, report.orphan_dirs);
    collect_orphan_dirs(library.root / kTrashDirName, all_ids, report.orphan_dirs);
    std::sort(report.orphan_dirs.begin(), report.orphan_dirs.end());

    // 6. The whole full-text index, from the stored files as they are now.
    TAM_ASSIGN(report.fts_rebuilt, rebuild_full_text(library));

    report.thumbs_queued = result.jobs.size();
    return result;
}

}  // namespace tamsorel
