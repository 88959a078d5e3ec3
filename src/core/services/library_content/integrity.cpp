#include "services/library_content/integrity.h"

#include "app/library_steps.h"
#include "services/library_content/misplaced_folders.h"
#include "library/paths.h"
#include "library/stored_files.h"
#include "services/library_content/refresh.h"
#include "metadata/text_files.h"
#include "repository/database.h"
#include "repository/fts_repository.h"
#include "repository/item_repository.h"
#include "repository/wal_checkpoints.h"
#include "thumbnail/jobs/job_rule.h"
#include "util/ascii.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tamsorel {
namespace {
namespace fs = std::filesystem;

// Rows read per step: a step then holds the library a few milliseconds.
constexpr int64_t kRowsPerStep = 2000;
// Items looked up one by one per step at most (missing items, orphan candidates), each an
// indexed row; a step also stops once it has worked kStepWork.
constexpr std::size_t kLookupsPerStep = 2000;
// Times an item that changed since the scan is looked at on disk with no lock held before it is
// looked at under the lock: a command that changes it again between every two steps cannot keep
// the check from ending.
constexpr int kLooksWithoutLock = 3;
// Items whose map row is looked for per step (one indexed probe each).
constexpr int64_t kMapProbesPerStep = 5000;
// Items read per step with what the full-text index holds for each (three indexed lookups).
constexpr int64_t kFtsChecksPerStep = 500;
// Full-text entries read ahead for the steps of writes, and their text at most; each step
// reads again as many of them as kStepWork allows and writes those together.
constexpr std::size_t kEntriesPerStep = 100;
// Pages of the index's merge work done at a time in steps of their own after each step of writes,
// again and again while the step's time lasts, and in further steps until the index has no merge
// work left. The index's own merging after a write does 64 pages for each of its levels at once (a
// tenth of a second and more on a large index), so it is held back while the check writes, and
// these steps do all of that work. They keep pace with the writes: a merge left half done while
// the writes go on reads more and more rows that those writes have deleted meanwhile (its pages
// count only what it writes, so one call then reads thousands of pages), and segments left
// unmerged pile up until a commit merges a whole level at once.
constexpr int kMergePagesPerStep = 16;
constexpr std::size_t kBodyBytesPerStep = 8u * 1024 * 1024;
// Full-text rowids looked at per step when rows that no item names are cleared away.
constexpr int64_t kFtsRowidsPerStep = 5000;

// The extension of a stored file's name in ASCII lower case ("" when it has none).
std::string file_name_ext_lower(std::string_view file_name) {
    std::string ext = fs::path(file_name).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    return ascii_lower(ext);
}

// What the item scan finds of one item's entries, each looked at beneath the library without
// following a link anywhere. An item whose stored file is missing, or reached through a link (at
// the item's folder or at the file's own name), is missing: nothing of it is read.
enum class FileFinding {
    Missing,          // cannot be reached, is a link, or its name could point outside the library
    NotAFile,         // there, but a folder or the like: nothing to do
    Present,          // a regular file
    LacksThumbnail,   // a regular file of a live image or PDF whose thumbnail is not a regular file
    LinkedThumbnail,  // as LacksThumbnail, the thumbnail being a link (it would show whatever it points to)
};

FileFinding look_at_item_file(const fs::path& root, const ItemFileRow& row) {
    auto file = stored_item_file(root, row.id, row.trashed, row.file_name);
    const StoredKind kind = file.ok() ? stored_kind(*file) : StoredKind::Missing;
    if (kind == StoredKind::Missing || kind == StoredKind::Link) return FileFinding::Missing;
    if (kind != StoredKind::File) return FileFinding::NotAFile;
    if (row.trashed || !wants_thumbnail_job(row.kind, file_name_ext_lower(row.file_name))) return FileFinding::Present;
    auto thumb = stored_thumbnail(root, row.id);
    if (!thumb.ok()) return FileFinding::Present;
    switch (stored_kind(*thumb)) {
    case StoredKind::File:
        return FileFinding::Present;
    case StoredKind::Link:
        return FileFinding::LinkedThumbnail;
    default:
        return FileFinding::LacksThumbnail;
    }
}

// Removes a thumbnail that is a link (the link only; a linked "thumbs" folder is left alone).
void remove_linked_thumbnail(const fs::path& root, const std::string& id) {
    auto thumb = stored_thumbnail(root, id);
    if (!thumb.ok()) return;
    auto thumbs = StoredFolder::open(thumb->folder());
    if (thumbs.ok()) (void)remove_entry_at(thumbs->fd(), thumb->name());
}

// The full-text entry of a source row, its body read from the stored file when its text is
// indexed (empty when it cannot be read or is not UTF-8).
FtsRow full_text_entry(const fs::path& root, FtsSourceRow source) {
    FtsRow row{std::move(source.id), std::move(source.display_name), std::move(source.file_name), std::move(source.memo), {}};
    if (indexes_text_body(source.kind, source.ext)) {
        auto at = stored_item_file(root, row.id, source.trashed, row.file_name);
        if (at.ok()) row.body = read_text_body_or_empty(*at);
    }
    return row;
}

// The check's passes over a library that commands use meanwhile. Every pass reads rows in
// batches in short steps, looks at the disk between steps, and writes in short steps again.
class CheckInSteps {
public:
    CheckInSteps(const LibraryStep& locked, const CheckPassStarted& on_pass) : locked_(locked), on_pass_(on_pass) {}

    Stepped<IntegrityResult> run() {
        IntegrityResult result;
        CheckReport& report = result.report;
        if (!locked_([&](Library& library) { root_ = library.root; })) return kGone;

        // An item without a full-text map row would make the refresh of a text item fail
        // forever, and with it every check: mend the index first so the passes below can run.
        begin("full-text map");
        TAM_ASSIGN(std::optional<bool> damaged, full_text_map_incomplete());
        if (!damaged) return kGone;
        if (*damaged) {
            TAM_ASSIGN(std::optional<uint64_t> mended, verify_full_text());
            if (!mended) return kGone;
        }

        // Folders left in the other place than their row says go back first, so the passes
        // below find their files. Each such item counts as refreshed: its files and its row
        // agree again.
        begin("misplaced folders");
        TAM_ASSIGN(std::optional<std::vector<std::string>> put_back, put_back_folders());
        if (!put_back) return kGone;

        // 1-2. Changed files, and the thumbnails of the changed live images and PDFs.
        begin("changed files");
        TAM_ASSIGN(std::optional<std::vector<Item>> changed, refresh_changed_items_in_steps(locked_));
        if (!changed) return kGone;
        std::unordered_set<std::string> refreshed(put_back->begin(), put_back->end());
        for (const auto& item : *changed) refreshed.insert(item.id);
        report.refreshed = refreshed.size();
        for (const auto& item : *changed) {
            if (item.trashed_at || !wants_thumbnail_job(item.kind, item.ext)) continue;
            if (auto job = thumbnail_job_for(root_, item.id, false, item.file_name)) {
                queued_.insert(item.id);
                result.jobs.push_back(std::move(*job));
            }
        }

        // 3. Every item's stored file, and the thumbnails that should exist and do not.
        begin("file scan");
        TAM_ASSIGN(std::optional<std::vector<ItemFileRow>> missing_rows, scan_item_files(result.jobs));
        if (!missing_rows) return kGone;

        // 4. The missing items that still have a row.
        begin("still missing");
        TAM_ASSIGN(std::optional<std::vector<MissingItem>> missing, still_missing(*missing_rows));
        if (!missing) return kGone;
        report.missing = std::move(*missing);

        // 5. Folders that belong to no item (a trashed item's folder in "files" is no orphan
        // either).
        begin("orphan folders");
        TAM_ASSIGN(std::optional<std::vector<std::string>> orphans, orphan_dirs());
        if (!orphans) return kGone;
        report.orphan_dirs = std::move(*orphans);

        // 6. The whole full-text index, against the stored files as they are now.
        TAM_ASSIGN(std::optional<uint64_t> in_index, verify_full_text());
        if (!in_index) return kGone;
        report.fts_rebuilt = *in_index;

        report.thumbs_queued = result.jobs.size();
        return std::optional<IntegrityResult>(std::move(result));
    }

private:
    void begin(const char* pass) const {
        if (on_pass_) on_pass_(pass);
    }

    // Reads the next batch of up to `limit` rows with `read(conn, after, limit, after)` in one step.
    template <class Row, class Read>
    Stepped<std::vector<Row>> next_batch(int64_t& after, Read read, int64_t limit = kRowsPerStep) {
        auto batch = in_step(locked_, [&](Library& library) {
            return with_connection(library.db, [&](Connection& conn) { return read(conn, after, limit, after); });
        });
        if (!batch) return kGone;
        if (!batch->ok()) return std::move(*batch).error();
        return std::optional<std::vector<Row>>(std::move(**batch));
    }

    Stepped<bool> full_text_map_incomplete() {
        for (int64_t after = 0;;) {
            int64_t looked_at = 0;
            auto step = in_step(locked_, [&](Library& library) {
                return with_connection(library.db, [&](Connection& conn) {
                    return fts_map_gap_after(conn, after, kMapProbesPerStep, after, looked_at);
                });
            });
            if (!step) return kGone;
            if (!step->ok()) return std::move(*step).error();
            if (**step) return std::optional<bool>(true);
            if (looked_at == 0) return std::optional<bool>(false);
        }
    }

    // Runs `look(conn, i)` for i in [0, count), in order, up to kLookupsPerStep of them per step
    // and no longer than kStepWork; false when the library went away.
    template <class Look>
    Result<bool> each_under_lock(std::size_t count, Look look) {
        for (std::size_t next = 0; next < count;) {
            auto step = in_step(locked_, [&](Library& library) {
                return with_connection(library.db, [&](Connection& conn) -> Status {
                    const StepDeadline deadline;
                    const std::size_t last = std::min(count, next + kLookupsPerStep);
                    do {
                        TAM_TRY(look(conn, next));
                        ++next;
                    } while (next < last && !deadline.passed());
                    return ok_status();
                });
            });
            if (!step) return false;
            if (!step->ok()) return std::move(*step).error();
        }
        return true;
    }

    Stepped<std::vector<std::string>> put_back_folders() {
        std::vector<std::string> put_back;
        int64_t after = 0;
        for (;;) {
            TAM_ASSIGN(std::optional<std::vector<ItemFileRow>> rows, next_batch<ItemFileRow>(after, item_file_batch));
            if (!rows) return kGone;
            if (rows->empty()) break;
            std::vector<ItemFileRow> candidates = misplaced_folder_candidates(root_, *rows);
            if (candidates.empty()) continue;
            auto moved = in_step(locked_, [&](Library& library) { return put_back_misplaced_folders(library, candidates); });
            if (!moved) return kGone;
            if (!moved->ok()) return std::move(*moved).error();
            put_back.insert(put_back.end(), (*moved)->begin(), (*moved)->end());
        }
        return std::optional<std::vector<std::string>>(std::move(put_back));
    }

    // Looks at every stored file with no lock held; returns the rows whose file was missing, in
    // the order of the scan, and adds the thumbnail jobs of the scan to `jobs`.
    Stepped<std::vector<ItemFileRow>> scan_item_files(std::vector<ThumbnailJob>& jobs) {
        std::vector<ItemFileRow> missing;
        int64_t after = 0;
        for (;;) {
            TAM_ASSIGN(std::optional<std::vector<ItemFileRow>> rows, next_batch<ItemFileRow>(after, item_file_batch));
            if (!rows) return kGone;
            if (rows->empty()) break;
            for (auto& row : *rows) {
                all_ids_.insert(row.id);
                const FileFinding found = look_at_item_file(root_, row);
                if (found == FileFinding::Missing) missing.push_back(std::move(row));
                if (found != FileFinding::LacksThumbnail && found != FileFinding::LinkedThumbnail) continue;
                if (found == FileFinding::LinkedThumbnail) remove_linked_thumbnail(root_, row.id);
                if (queued_.count(row.id)) continue;
                if (auto job = thumbnail_job_for(root_, row.id, false, row.file_name)) jobs.push_back(std::move(*job));
            }
        }
        return std::optional<std::vector<ItemFileRow>>(std::move(missing));
    }

    // The missing rows that still have a row, read again under the lock: an item that a command
    // moved, renamed or deleted since the scan is judged by what it is now. An unchanged row is
    // missing as the scan found it; a changed one ends its step, its file is looked at with no
    // lock held, and the next step reads it again: the look stands if the row is still the one
    // looked at, else it is looked at anew.
    Stepped<std::vector<MissingItem>> still_missing(const std::vector<ItemFileRow>& rows) {
        std::vector<MissingItem> missing;
        missing.reserve(rows.size());  // grown here, not inside a step
        struct Look {
            ItemFileRow row;
            bool missing = false;
        };
        std::optional<Look> looked;  // of rows[next], as it was at the last look
        int looks = 0;
        for (std::size_t next = 0; next < rows.size();) {
            std::optional<ItemFileRow> to_look;
            auto step = in_step(locked_, [&](Library& library) {
                return with_connection(library.db, [&](Connection& conn) -> Status {
                    const StepDeadline deadline;
                    const std::size_t last = std::min(rows.size(), next + kLookupsPerStep);
                    do {
                        TAM_ASSIGN(std::optional<NamedItemFileRow> item, get_item_file_row(conn, rows[next].id));
                        if (item) {
                            const ItemFileRow& now = item->row;
                            bool is_missing;
                            if (now == rows[next]) {
                                is_missing = true;
                            } else if (looked && looked->row == now) {
                                is_missing = looked->missing;
                            } else if (looks < kLooksWithoutLock) {
                                to_look = now;
                                return ok_status();
                            } else {
                                is_missing = look_at_item_file(root_, now) == FileFinding::Missing;
                            }
                            if (is_missing) missing.push_back({now.id, std::move(item->display_name)});
                        }
                        ++next;
                        looked.reset();
                        looks = 0;
                    } while (next < last && !deadline.passed());
                    return ok_status();
                });
            });
            if (!step) return kGone;
            if (!step->ok()) return std::move(*step).error();
            if (to_look) {
                const bool is_missing = look_at_item_file(root_, *to_look) == FileFinding::Missing;
                looked = Look{std::move(*to_look), is_missing};
                ++looks;
            }
        }
        return std::optional<std::vector<MissingItem>>(std::move(missing));
    }

    Stepped<std::vector<std::string>> orphan_dirs() {
        // Listed with no lock held; a folder whose name was no id of the scan is looked up again
        // under the lock, since an import may have added its item since.
        std::vector<std::pair<std::string, StoredPath>> candidates;
        for (std::string_view area : {kFilesDirName, kTrashDirName}) collect_candidates(area, candidates);
        std::vector<std::string> orphans;
        TAM_ASSIGN(bool done, each_under_lock(candidates.size(), [&](Connection& conn, std::size_t i) -> Status {
            TAM_ASSIGN(std::optional<Item> item, get_item(conn, candidates[i].first));
            if (!item && stored_kind(candidates[i].second) == StoredKind::Folder)
                orphans.push_back(candidates[i].second.full().string());
            return ok_status();
        }));
        if (!done) return kGone;
        std::sort(orphans.begin(), orphans.end());
        return std::optional<std::vector<std::string>>(std::move(orphans));
    }

    // Folders directly inside the area ("files" or "trash") whose name is no id of the scan,
    // looked at beneath the library without following a link: a link there (to a folder
    // elsewhere, say) is no folder of the library. An area that cannot be listed, and an entry
    // that cannot be looked at, is passed over.
    void collect_candidates(std::string_view area, std::vector<std::pair<std::string, StoredPath>>& out) const {
        auto folder = StoredFolder::open(stored_area(root_, area));
        if (!folder.ok()) return;
        auto names = entry_names_up_to(*folder, std::numeric_limits<std::size_t>::max());
        if (!names) return;
        for (const std::string& name : *names) {
            if (all_ids_.count(name)) continue;
            auto at = stored_item_folder(root_, name, area == kTrashDirName);
            if (at.ok() && stored_kind(*at) == StoredKind::Folder) out.emplace_back(name, std::move(*at));
        }
    }

    // The full-text index checked (verify_index), with its own merging turned on again afterwards
    // when the writes held it back. Should the library go away first, its next opening does it.
    Stepped<uint64_t> verify_full_text() {
        Stepped<uint64_t> out = verify_index();
        if (!automerge_held_) return out;
        auto resumed = in_step(locked_, [](Library& library) {
            return with_connection(library.db, [](Connection& conn) { return resume_fts_automerge(conn); });
        });
        if (!resumed) return kGone;
        automerge_held_ = false;
        if (out.ok() && !resumed->ok()) return std::move(*resumed).error();
        return out;
    }

    // Makes the full-text index hold exactly one right entry per item, looking at every item and
    // writing only what is wrong. A batch of items is read with what the index holds for each
    // (map row, whether its full-text row is there, the digest that row was written from) in one
    // step; with no lock held each item's entry is made from its row and stored file and its
    // digest compared; the entries missing or differing are written in steps of their own. Then
    // full-text rows that no item names are cleared away. Returns the number of items whose
    // entry the index holds at the end (every item, trashed ones too).
    Stepped<uint64_t> verify_index() {
        uint64_t in_index = 0;
        int64_t after = 0;
        for (;;) {
            begin("full-text read");
            TAM_ASSIGN(std::optional<std::vector<FtsCheckRow>> rows,
                       next_batch<FtsCheckRow>(after, fts_check_batch, kFtsChecksPerStep));
            if (!rows) return kGone;
            if (rows->empty()) break;
            std::vector<FtsSourceRow> differ;
            for (FtsCheckRow& row : *rows) {
                const FtsRow entry = full_text_entry(root_, row.source);
                const int64_t want = fts_digest(entry.display_name, entry.file_name, entry.memo, entry.body);
                if (row.rowid && row.has_row && row.digest == want) {
                    ++in_index;
                } else {
                    differ.push_back(std::move(row.source));
                }
            }
            TAM_ASSIGN(std::optional<uint64_t> written, write_full_text(differ));
            if (!written) return kGone;
            in_index += *written;
        }
        begin("full-text stray rows");
        for (int64_t rowid = 0;;) {
            auto step = writing_step([&](Library& library) {
                return with_transaction(library.db, [&](Connection& conn) {
                    return remove_unmapped_fts_rows(conn, rowid, kFtsRowidsPerStep, rowid);
                });
            });
            if (!step) return kGone;
            if (!step->ok()) return std::move(*step).error();
            if (**step == 0) break;
        }
        return std::optional<uint64_t>(in_index);
    }

    // Writes the full-text entries of `sources` afresh: the bodies of up to kEntriesPerStep
    // entries are read with no lock held, then written in steps of one transaction each, every
    // step stopping once it has worked kStepWork and followed by steps of the index's merge work
    // until it has none left. An item that a command changed since its batch was read gets its
    // entry from its row as it is now; one deleted meanwhile gets none. Returns the number of
    // entries written.
    Stepped<uint64_t> write_full_text(std::vector<FtsSourceRow>& sources) {
        uint64_t written = 0;
        for (std::size_t first = 0; first < sources.size();) {
            std::vector<std::pair<FtsSourceRow, FtsRow>> entries;
            std::size_t body_bytes = 0;
            for (; first < sources.size() && entries.size() < kEntriesPerStep && body_bytes < kBodyBytesPerStep; ++first) {
                FtsRow entry = full_text_entry(root_, sources[first]);
                body_bytes += entry.body.size();
                entries.emplace_back(std::move(sources[first]), std::move(entry));
            }
            for (std::size_t next = 0; next < entries.size();) {
                begin("full-text write");
                auto step = writing_step([&](Library& library) {
                    return with_transaction(library.db, [&](Connection& conn) -> Result<uint64_t> {
                        const StepDeadline deadline;
                        std::vector<const FtsRow*> writing;
                        do {
                            auto& [source, entry] = entries[next++];
                            TAM_ASSIGN(std::optional<FtsSourceRow> now, get_fts_source(conn, source.id));
                            if (!now) continue;
                            if (*now != source) entry = full_text_entry(root_, std::move(*now));
                            writing.push_back(&entry);
                        } while (next < entries.size() && !deadline.passed());
                        // The index would merge inside these writes for hundreds of milliseconds at
                        // a time; the merge steps below do that work in short steps instead.
                        if (!automerge_held_) TAM_TRY(hold_fts_automerge(conn));
                        TAM_TRY(replace_fts_entries(conn, writing));
                        return static_cast<uint64_t>(writing.size());
                    });
                });
                if (!step) return kGone;
                if (!step->ok()) return std::move(*step).error();
                automerge_held_ = true;
                written += **step;
                begin("full-text merge");
                for (bool more = true; more;) {
                    auto merged = writing_step([&](Library& library) {
                        return with_connection(library.db, [&](Connection& conn) -> Status {
                            const StepDeadline deadline;
                            do {
                                TAM_ASSIGN(more, merge_fts_segments(conn, kMergePagesPerStep));
                            } while (more && !deadline.passed());
                            return {};
                        });
                    });
                    if (!merged) return kGone;
                    if (!merged->ok()) return std::move(*merged).error();
                }
            }
        }
        return std::optional<uint64_t>(written);
    }

    // Runs `write(Library&)` in one step as in_step does, its commits leaving the log as it is;
    // when they left it long, checkpoints it after the step, with no lock held.
    template <class F>
    auto writing_step(F&& write) -> std::optional<std::invoke_result_t<F, Library&>> {
        int frames = 0;
        auto out = in_step(locked_, [&](Library& library) {
            const CheckpointsHeldBack held(library.db);
            auto written = write(library);
            frames = held.frames();
            return written;
        });
        if (out && frames >= kCheckpointFrames) checkpoint_log();
        return out;
    }

    // A checkpoint of the log from the check's own connection. Should that fail, the log is
    // checkpointed in a step of its own, as a commit would have done it.
    void checkpoint_log() {
        if (!checkpointer_) {
            auto opened = WalCheckpointer::open(root_ / kDatabaseFileName);
            if (opened.ok()) checkpointer_.emplace(std::move(opened).value());
        }
        if (checkpointer_ && checkpointer_->checkpoint().ok()) return;
        (void)in_step(locked_, [](Library& library) {
            return with_connection(library.db, [](Connection& conn) { return checkpoint_on_connection(conn); });
        });
    }

    const LibraryStep& locked_;
    const CheckPassStarted& on_pass_;
    std::optional<WalCheckpointer> checkpointer_;
    fs::path root_;
    std::unordered_set<std::string> queued_;   // ids with a job from the changed items
    std::unordered_set<std::string> all_ids_;  // every id of the item scan, trashed ones too
    bool automerge_held_ = false;              // the index's own merging is off for the writes
};

}  // namespace

Result<std::optional<IntegrityResult>> check_integrity_in_steps(const LibraryStep& locked,
                                                                const CheckPassStarted& on_pass) {
    return CheckInSteps(locked, on_pass).run();
}

}  // namespace tamsorel
