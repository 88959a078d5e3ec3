#include "import/import_pipeline.h"

#include "import/content_facts.h"
#include "import/file_copy.h"
#include "import/file_facts.h"
#include "import/file_names.h"
#include "import/import_workers.h"
#include "import/record_batch.h"
#include "import/source_file.h"
#include "import/stored_copy.h"
#include "library/paths.h"
#include "library/stored_files.h"
#include "metadata/text_files.h"
#include "repository/item_repository.h"
#include "util/clock.h"
#include "util/concat.h"
#include "util/message_text.h"

#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace tamsorel {
namespace {

// What the files being read ahead may hold in memory at once.
constexpr std::size_t kReadAheadBytes = 256u * 1024 * 1024;

class ReadTask final : public import::ImportTask {
public:
    ReadTask(std::filesystem::path path, import::ContentBuffers* buffers) : path_(std::move(path)), buffers_(buffers) {}
    void run() noexcept override { result = import::read_source(path_, buffers_); }
    import::SourceFile result;

private:
    std::filesystem::path path_;
    import::ContentBuffers* buffers_;
};

// The batch's workers; none for a single path, or when no thread can be had (every file is then
// read and copied in its own turn).
std::unique_ptr<import::ImportWorkers> start_workers(size_t path_count) {
    if (path_count < 2) return nullptr;
    try {
        return std::make_unique<import::ImportWorkers>(import::ImportWorkers::threads_for_this_machine());
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The live item (outside the trash) that already holds content of this hash, if any.
Result<std::optional<import::SameContent>> live_item_with_content(Connection& conn, std::string_view hash) {
    TAM_ASSIGN(std::optional<std::string> id, find_live_item_by_hash(conn, hash));
    if (!id) return std::optional<import::SameContent>();
    TAM_ASSIGN(std::optional<NamedItemFileRow> row, get_item_file_row(conn, *id));
    return std::optional<import::SameContent>(import::SameContent{*id, row ? row->row.file_name : std::string()});
}

// The reason a file is skipped whose content the library holds: that item's file name and id.
std::string duplicate_content_text(const import::SameContent& same) {
    // The id first, into the last placeholder: the name may hold "{}" itself.
    const std::string_view tmpl = kDuplicateContent;
    const std::size_t at = tmpl.rfind("{}");
    std::string with_id = concat(tmpl.substr(0, at), same.id, tmpl.substr(at + 2));
    return fill_placeholder(with_id, same.file_name);
}

}  // namespace

struct ImportSession::State {
    explicit State(Library& lib)
        : library(lib), batch(lib, [this](size_t token, Result<Item> item) { recorded(token, std::move(item)); }) {}

    // The library's "files" folder, opened (made when missing) once, beneath the library.
    Result<int> files_fd() {
        if (!files) {
            Result<StoredFolder> opened = StoredFolder::open(stored_area(library.root, kFilesDirName), true);
            if (!opened.ok()) return opened.error();
            // fsync needs a descriptor opened for reading, not the O_PATH one.
            UniqueFd readable(::openat(opened->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (readable.get() < 0) return AppError::io_errno(errno);
            files.emplace(std::move(opened).value());
            files_readable = std::move(readable);
            batch.sync_with(files_readable.get());
        }
        return files->fd();
    }

    void recorded(size_t token, Result<Item> item) {
        if (current != nullptr && token >= current_base && token - current_base < current->size()) {
            (*current)[token - current_base] = std::move(item);
        } else if (!item.ok()) {
            auto it = staged_paths.find(token);
            late_failures.push_back({it != staged_paths.end() ? it->second : std::string(), app_error_message(item.error())});
        }
        staged_paths.erase(token);
    }

    Result<import::StagedItem> stage_one(const std::filesystem::path& path, ImportOptions options,
                                         import::SourceFile src, const std::vector<std::string>& tag_ids,
                                         import::ImportWorkers* workers);

    Library& library;
    // Before the batch, which holds copies whose buffers go back here.
    import::ContentBuffers buffers{kReadAheadBytes};
    std::optional<StoredFolder> files;
    UniqueFd files_readable;
    import::RecordBatch batch;
    size_t next_token = 0;
    std::vector<std::optional<Result<Item>>>* current = nullptr;  // the outcomes of the call under way
    size_t current_base = 0;
    std::unordered_map<size_t, std::string> staged_paths;  // staged in an earlier call, not yet recorded
    std::vector<SkippedImport> late_failures;
    // A session's workers, kept across its calls: each call of the migration tool brings one
    // file, whose copy is written by them while the next item is read (without them every
    // copy is written in its own turn, one processor's work however many there are).
    std::unique_ptr<import::ImportWorkers> session_workers;
};

// One path through every step up to its copy; the first failure is the path's reason. The copy
// itself is handed to the workers (or written here without them); its rows are written by the
// batch, together with those of the files around it, once it is written.
Result<import::StagedItem> ImportSession::State::stage_one(const std::filesystem::path& path, ImportOptions options,
                                                           import::SourceFile src,
                                                           const std::vector<std::string>& tag_ids,
                                                           import::ImportWorkers* workers) {
    if (src.status_error) return std::move(*src.status_error);

    std::filesystem::path name_part = path.filename();
    if (name_part.empty() || name_part == "." || name_part == "..") return AppError::invalid_input(kNoFileName);
    // The stored copy and the record carry the name in NFC, so the names in the database and on
    // disk agree and a name typed composed finds a file named decomposed.
    std::string file_name = import::stored_file_name(import::path_text(name_part));
    std::string ext = import::item_ext(file_name);
    std::string display_name = import::item_display_name(file_name);
    ItemKind kind = classify_kind(ext);

    if (src.read_error) return std::move(*src.read_error);
    std::string hash = std::move(src.hash);
    TAM_ASSIGN(std::optional<import::SameContent> existing, with_connection(library.db, [&](Connection& conn) {
                   return live_item_with_content(conn, hash);
               }));
    if (!existing) existing = batch.waiting_with_hash(hash, workers);
    if (existing) return AppError::library(duplicate_content_text(*existing));

    // Image facts (orientation, size, position, capture time) and the text were read with the
    // content; they count for new content only.
    import::ImageFacts image;
    if (kind == ItemKind::Image) image = std::move(src.image);
    bool is_text = indexes_text_body(kind, ext);
    std::string body;
    if (is_text) body = std::move(src.body);

    ItemTimes times =
        settle_item_times(src.facts.modified, src.facts.created, image.capture_time, options, now_unix_seconds());

    Item item;
    TAM_ASSIGN(item.id, batch.new_item_id());
    item.display_name = std::move(display_name);
    item.file_name = file_name;
    item.ext = std::move(ext);
    item.kind = kind;
    item.size = static_cast<int64_t>(src.size);  // the bytes the copy holds
    if (is_text) item.excerpt = make_excerpt(body);
    item.width = image.width;
    item.height = image.height;
    item.latitude = image.latitude;
    item.longitude = image.longitude;
    item.imported_at = times.imported_at;
    item.modified_at = times.modified_at;
    item.created_at = times.created_at;

    // The new item's folder is made beneath the library's "files" folder, never through a link.
    TAM_ASSIGN(StoredPath dir, stored_item_folder(library.root, item.id, false));
    TAM_ASSIGN(int files_dir, files_fd());
    if (::mkdirat(files_dir, item.id.c_str(), 0777) != 0) return AppError::io_errno(errno);
    UniqueFd folder(::openat(files_dir, item.id.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        const int err = errno;
        (void)remove_stored(dir);
        return AppError::io_errno(err);
    }
    // The copy carries the item's time, or the next refresh reads it as changed on disk.
    auto copy = std::make_shared<import::CopyTask>(std::move(src), std::move(folder), file_name, item.modified_at);
    if (workers != nullptr) {
        workers->post({copy}, true);
    } else {
        import::finish_task(nullptr, copy);
        if (!copy->result().ok()) {
            (void)remove_stored(dir);  // a failure leaves an orphan folder, which the check reports
            return copy->result().error();
        }
    }
    return import::StagedItem{0, std::move(item), std::move(hash), std::move(body), tag_ids, std::move(dir), copy};
}

namespace {

// How far one call's files went: the paths before `count` were imported, staged or skipped;
// the rest were not reached, for `why`.
struct Reached {
    size_t count = 0;
    const char* why = kLibraryGoneDuringImport;
};

// One call's files in order through `state`: read ahead by the workers, decided here, copied by
// the workers, recorded by the batch. Returns how many paths were reached (all but those after
// the library went away or the program began to end meanwhile) and fills `outcomes` for them,
// except for files still staged (a session's, recorded later).
Reached run_import(ImportSession::State& state, const std::vector<std::filesystem::path>& paths,
                   const std::vector<std::string>& tag_ids, ImportOptions options, LibraryTurns* turns,
                   std::vector<std::optional<Result<Item>>>& outcomes) {
    state.current = &outcomes;
    state.current_base = state.next_token;
    state.next_token += paths.size();

    import::ContentBuffers& buffers = state.buffers;
    std::unique_ptr<import::ImportWorkers> call_workers;
    import::ImportWorkers* workers = state.session_workers.get();
    if (workers == nullptr) {
        call_workers = start_workers(paths.size());
        workers = call_workers.get();
    }
    // Reads run this far ahead of the file being decided, queued a few at a time; a lone file
    // is read here (handing it over would only add the wait for it).
    const bool read_ahead = workers != nullptr && paths.size() > 1;
    const size_t window = read_ahead ? 64 : 1;
    std::vector<std::shared_ptr<ReadTask>> reads(paths.size());
    size_t posted = 0;

    Reached reached{paths.size()};
    for (size_t i = 0; i < paths.size(); ++i) {
        const bool stop = turns != nullptr && i > 0 && turns->stop_asked();
        if (stop || (turns != nullptr && i > 0 && turns->others_wait())) {
            // Nothing copied may wait unrecorded (nor its id listed) while others use the library,
            // nor once the program ends: what was begun is recorded, the ids listed ahead cleared.
            state.batch.flush(workers, true);
            if (stop) {
                reached = {i, kImportStoppedAtExit};
                break;
            }
            if (!turns->let_others_in()) {
                reached.count = i;
                break;
            }
        }
        if (posted <= i + window / 2) {
            std::vector<std::shared_ptr<import::ImportTask>> chunk;
            for (; posted < paths.size() && posted < i + window; ++posted) {
                reads[posted] = std::make_shared<ReadTask>(paths[posted], &buffers);
                chunk.push_back(reads[posted]);
            }
            if (read_ahead) workers->post(std::move(chunk));
        }
        std::shared_ptr<ReadTask> read = std::move(reads[i]);
        import::finish_task(workers, read);
        Result<import::StagedItem> staged = state.stage_one(paths[i], options, std::move(read->result), tag_ids, workers);
        read.reset();
        if (!staged.ok()) {
            outcomes[i] = std::move(staged).error();
            continue;
        }
        staged->token = state.current_base + i;
        state.staged_paths.emplace(staged->token, import::path_text(paths[i]));
        // Imported unless its recording fails: then the recording says so, in this call or later.
        outcomes[i] = staged->item;
        state.batch.add(std::move(staged).value(), workers);
    }
    // Copies under way are written before the call's workers go; their rows wait in the batch.
    // A session's stay, with its copies, until it records them.
    if (call_workers) {
        if (reached.count == paths.size()) state.batch.flush(call_workers.get());
        call_workers.reset();
    }
    reads.clear();
    state.current = nullptr;
    return reached;
}

ImportReport make_report(const std::vector<std::filesystem::path>& paths, Reached reached,
                         std::vector<std::optional<Result<Item>>>& outcomes) {
    ImportReport report;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i >= reached.count) {
            report.skipped.push_back({import::path_text(paths[i]), reached.why});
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
    ImportSession::State state(library);
    std::vector<std::optional<Result<Item>>> outcomes(paths.size());
    const Reached reached = run_import(state, paths, tag_ids, options, turns, outcomes);
    state.current = &outcomes;
    state.current_base = 0;
    if (reached.count == paths.size()) state.batch.flush(nullptr);
    state.current = nullptr;
    return make_report(paths, reached, outcomes);
}

ImportSession::ImportSession(Library& library) : state_(std::make_unique<State>(library)) {
    try {
        state_->session_workers = std::make_unique<import::ImportWorkers>(import::ImportWorkers::threads_for_this_machine());
    } catch (const std::exception&) {
        // No thread to be had: every copy is written in its own turn.
    }
}

ImportSession::~ImportSession() {
    flush();
    state_->session_workers.reset();
}

ImportReport ImportSession::import(const std::vector<std::filesystem::path>& paths,
                                   const std::vector<std::string>& tag_ids, ImportOptions options) {
    std::vector<std::optional<Result<Item>>> outcomes(paths.size());
    const Reached reached = run_import(*state_, paths, tag_ids, options, nullptr, outcomes);
    return make_report(paths, reached, outcomes);
}

void ImportSession::flush() { state_->batch.flush(state_->session_workers.get()); }

std::vector<SkippedImport> ImportSession::take_late_failures() { return std::exchange(state_->late_failures, {}); }

}  // namespace tamsorel
