#pragma once
// The one routine that brings files into a library: per path, in order, it checks the file,
// names it, hashes it, refuses content a live item already holds, reads image facts and text,
// settles the times, copies the file into the item's own folder (made beneath the library
// through stored_files.h, never through a link) and records the item, its full-text row and its
// tags, several copied files together in one shared transaction (record_batch.h). One failing
// path never stops the batch.
//
// Used by the desktop import commands (under the AppState library lock, taking turns with the
// commands that wait for it) and by the migration tool (which owns its Library alone).

#include "app/library_steps.h"
#include "error/result.h"
#include "library/library.h"
#include "repository/item.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsorel {

struct ImportOptions {
    bool exif_to_modified = false;  // an image's EXIF capture time becomes its modified time
    bool exif_to_created = false;   // ... its created time
};

struct SkippedImport {
    std::string path;    // the path as given, ill-formed UTF-8 replaced by U+FFFD
    std::string reason;  // app_error_message of what stopped it
};

struct ImportReport {
    std::vector<Item> imported;
    std::vector<SkippedImport> skipped;
};

inline constexpr const char* kNoFileName = "ファイル名を取得できません";
// The existing item's stored file name, then its id.
inline constexpr const char* kDuplicateContent = "同じ内容のファイル「{}」が既にあります (id: {})";
inline constexpr const char* kLibraryGoneDuringImport =
    "取り込み中にライブラリが閉じられたか別のライブラリが開かれたため、取り込みませんでした";
inline constexpr const char* kImportStoppedAtExit = "取り込み中にプログラムが終了したため、取り込みませんでした";

// BLAKE3 of the whole file, 64 lower-case hexadecimal characters, streamed in fixed reads.
Result<std::string> hash_file_content(const std::filesystem::path& path);

// The kind of a lower-case extension.
ItemKind classify_kind(std::string_view ext);

// The three times of a new item, in whole Unix seconds.
struct ItemTimes {
    int64_t imported_at = 0;
    int64_t modified_at = 0;
    int64_t created_at = 0;
};
// modified: the capture time (when asked and present), else the file's modification time,
// else now; created: the capture time (when asked and present), else the birth time, else
// modified; imported: now.
ItemTimes settle_item_times(std::optional<int64_t> file_modified, std::optional<int64_t> file_created,
                            std::optional<int64_t> capture_time, ImportOptions options, int64_t now);

// Imports `paths` in order into `library`, giving every imported item the tags `tag_ids`.
// Never fails as a whole: every path ends up in exactly one of the report's lists.
//
// Without `turns` the caller has the library to itself for the whole call. With them, before
// each file after the first the import asks whether someone waits for the library; if so it
// records the files copied so far (their shared transaction ends early) and lets them in. When
// the library is gone by then, the import ends there: the recorded files stay, and every path
// not reached is skipped with kLibraryGoneDuringImport; `library` is not touched again. Once the
// turns ask it to stop (the program ends), it records the files begun and ends likewise, the
// rest skipped with kImportStoppedAtExit.
ImportReport import_paths(Library& library, const std::vector<std::filesystem::path>& paths,
                          const std::vector<std::string>& tag_ids, ImportOptions options,
                          LibraryTurns* turns = nullptr);

namespace import {
class RecordBatch;
}

// Several imports into a library that one caller owns alone (the migration tool), whose rows
// are recorded together across the calls: each call stages its files (copied, not yet recorded),
// and they are committed, after one sync, once enough have gathered or at flush. A file staged
// counts as imported in its call's report and as in the library for the duplicate test of the
// later ones. Should recording it fail after all, flush (or a later call's own recording) names
// it among the late failures.
class ImportSession {
public:
    explicit ImportSession(Library& library);
    ~ImportSession();  // records what waits
    ImportSession(const ImportSession&) = delete;
    ImportSession& operator=(const ImportSession&) = delete;

    ImportReport import(const std::vector<std::filesystem::path>& paths, const std::vector<std::string>& tag_ids,
                        ImportOptions options);
    // Records every staged file now.
    void flush();
    // The staged files whose rows could not be written, since the last call of this.
    std::vector<SkippedImport> take_late_failures();

    struct State;  // the pipeline's own; public only so its steps can name it

private:
    std::unique_ptr<State> state_;
};

}  // namespace tamsorel
