#pragma once
// The blocking work of the three import commands. Each holds the AppState library lock from
// its first library access until its thumbnail jobs are built (an import of files lets the
// commands that wait in between two files), and returns the report with the jobs; the command
// starts the thumbnail runner after the lock is released.

#include "app/app_state.h"
#include "app/host.h"
#include "import/import_pipeline.h"
#include "import/url_download.h"
#include "thumbnail/jobs/thumbnail_jobs.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tamsorel {

inline constexpr const char* kNoClipboardImage = "クリップボードに画像がありません";
inline constexpr const char* kBadClipboardData = "クリップボード画像のデータが不正です";
inline constexpr const char* kClipboardWriteFailed = "クリップボード画像の書き出しに失敗: {}";
inline constexpr const char* kLibraryChangedDuringDownload =
    "ダウンロード中に別のライブラリが開かれたため、取り込みを中止しました (ダウンロードしたファイルは破棄しました)";

struct ImportOutcome {
    ImportReport report;
    std::vector<ThumbnailJob> jobs;
};

// Imports the given files into the open library, taking turns with the commands that wait for
// it. When the library is closed or another is opened meanwhile, the files not reached are
// skipped (see import_paths) and no thumbnail jobs are made.
Result<ImportOutcome> import_files_task(App& app, const std::vector<std::filesystem::path>& paths,
                                        const std::vector<std::string>& tag_ids, ImportOptions options);

// "貼り付け YYYY-MM-DD HH.MM.SS.png" for a time, in the computer's time zone.
std::string clipboard_file_name(std::time_t when);

// Writes the clipboard image as a PNG in the system temporary folder, imports it and removes
// the temporary file again.
Result<ImportOutcome> import_clipboard_task(App& app, const ClipboardImage& image);

// Downloads the URL (no lock held), then saves it in a temporary folder of its own, imports it
// and removes the folder again. The file goes only into the library that was open when the task
// began: when another one was opened meanwhile (or none was open then), the download is dropped
// and the task fails with Library kLibraryChangedDuringDownload. The download is cancelled once
// the program ends (AppState::stopping).
Result<ImportOutcome> import_url_task(App& app, std::string_view url, const import::DownloadLimits& limits = {});

// Starts the runner of an import's thumbnail jobs (nothing when there are none, or once the
// program ends); never waits.
void start_import_thumbnails(App& app, std::vector<ThumbnailJob> jobs);

}  // namespace tamsorel
