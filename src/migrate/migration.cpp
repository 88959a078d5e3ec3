#include "migrate/migration.h"

#include "library/uncommitted_folders.h"
#include "repository/database.h"
#include "util/unicode.h"

#include <cerrno>
#include <csignal>
#include <sys/stat.h>

#include <system_error>

namespace tamsorel::migrate {
namespace {

constexpr int kPageCacheKiB = 8 * 1024;

constexpr const char* kUsage = "使い方: tamsorel-migrate <Eagle.library> <target.tamsorel>";
constexpr const char* kThumbnailsLater = "サムネイルはアプリの「整合性チェック」で再生成してください。";

// A path as text for an output line: invalid UTF-8 sequences become U+FFFD.
std::string shown(const std::filesystem::path& p) { return to_valid_utf8(p.native()); }

// The metadata of `p` with links followed says it is a folder.
bool is_folder(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The system's error when it refuses to look at `p` at all (a path longer than PATH_MAX, a
// folder that may not be searched, a loop of links); 0 when `p` can be looked at, or is
// simply not there.
int refused_path_errno(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 || errno == ENOENT || errno == ENOTDIR) return 0;
    return errno;
}

// Writes "{what} ライブラリを開けません ({arg}): {the system's error}" when the system refuses
// to look at `p`; true then.
bool says_path_refused(const std::filesystem::path& p, const char* what, const std::string& arg, std::ostream& err) {
    const int refused = refused_path_errno(p);
    if (refused == 0) return false;
    err << what << " ライブラリを開けません (" << arg << "): " << os_error_text(refused) << '\n' << std::flush;
    return true;
}

// An item folder's extension is exactly "info": the text after the last "." of its name,
// where a name whose only "." is its first character has none.
bool has_info_extension(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    return name.compare(dot + 1, std::string::npos, "info") == 0;
}

// Items counted as imported whose rows could not be written after all: counted again as refused
// imports (missing and an error), each with its error line.
void count_late_failures(ImportSession& session, MigrationCounters& counters, std::ostream& err) {
    for (const SkippedImport& failed : session.take_late_failures()) {
        if (counters.imported_count > 0) --counters.imported_count;
        ++counters.missing_count;
        ++counters.error_count;
        const std::string folder = std::filesystem::path(failed.path).parent_path().native();
        err << "エラー " << folder << ": 取り込めません: " << failed.reason << '\n' << std::flush;
    }
}

std::string signal_name(int sig) {
    if (sig == SIGINT) return "SIGINT";
    if (sig == SIGTERM) return "SIGTERM";
    return "シグナル " + std::to_string(sig);
}

std::string counts_line(const char* head, const MigrationCounters& c) {
    return std::string(head) + ": 走査 " + std::to_string(c.scanned_count) + " / 取込 " +
           std::to_string(c.imported_count) + " / タグ合流 " + std::to_string(c.merged_count) + " / 削除除外 " +
           std::to_string(c.deleted_count) + " / 実体欠損 " + std::to_string(c.missing_count) + " / エラー " +
           std::to_string(c.error_count);
}

}  // namespace

std::string progress_line(const MigrationCounters& c) {
    return "... " + std::to_string(c.scanned_count) + " 件走査 (取込 " + std::to_string(c.imported_count) +
           " / 合流 " + std::to_string(c.merged_count) + " / 削除除外 " + std::to_string(c.deleted_count) +
           " / 欠損 " + std::to_string(c.missing_count) + " / エラー " + std::to_string(c.error_count) + ")";
}

std::string summary_line(const MigrationCounters& c) { return counts_line("完了", c); }

std::string stopped_line(const MigrationCounters& c) { return counts_line("中断", c); }

std::unique_ptr<Library> open_target_library(const std::string& target_arg, std::ostream& err) {
    auto opened = open_library(target_arg);
    if (!opened.ok()) {
        err << "Tamsorel ライブラリを開けません (" << target_arg << "): " << app_error_message(opened.error()) << '\n'
            << std::flush;
        return nullptr;
    }
    std::unique_ptr<Library> library = std::move(opened).value();
    // The run writes every item once and reads back little but the indexes' upper pages: a small
    // cache keeps its memory the same at any library size, at no cost in time.
    (void)with_connection(library->db, [](Connection& conn) { return limit_page_cache(conn, kPageCacheKiB); });
    return library;
}

int run_migration(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                  const StopRequested& stop) {
    // Arguments that are not UTF-8 text are refused like a wrong count: nothing is opened.
    bool args_ok = args.size() == 3;
    for (size_t i = 1; args_ok && i < args.size(); ++i) args_ok = is_valid_utf8(args[i]) && !has_nul(args[i]);
    if (!args_ok) {
        err << kUsage << '\n' << std::flush;
        return 2;
    }
    const std::string& eagle_arg = args[1];
    const std::string& target_arg = args[2];

    const std::filesystem::path images = std::filesystem::path(eagle_arg) / "images";
    if (says_path_refused(images, "Eagle", eagle_arg, err) || says_path_refused(target_arg, "Tamsorel", target_arg, err)) {
        return 1;
    }
    if (!is_folder(images)) {
        err << "Eagle ライブラリではないようです (images/ がありません): " << eagle_arg << '\n' << std::flush;
        return 1;
    }

    std::unique_ptr<Library> library = open_target_library(target_arg, err);
    if (!library) return 1;
    // A run (or an import of the program) stopped before its commit left copies with no rows.
    if (auto removed = remove_uncommitted_folders(*library); !removed.ok()) {
        err << "前回止まった取り込みのフォルダを片付けられません: " << app_error_message(removed.error()) << '\n'
            << std::flush;
    }

    TagCache tag_cache;
    MigrationCounters counters;
    // The items' rows are written a few hundred at a time, each time after one sync.
    auto session = std::make_unique<ImportSession>(*library);

    std::error_code ec;
    std::filesystem::directory_iterator it(images, ec);
    if (ec) {
        err << "images/ を読めません: " << AppError::io(ec).text() << '\n' << std::flush;
        session.reset();
        close_library(std::move(library));
        return 1;
    }
    // Entry by entry, in the order the system lists them; a failure part-way ends the walk, and
    // so does a signal, between two item folders.
    int stopped_by = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (stop && (stopped_by = stop()) != 0) break;
        const std::filesystem::path entry = it->path();
        if (!has_info_extension(entry.filename().native()) || !is_folder(entry)) {
            continue;
        }
        ++counters.scanned_count;
        Status step = migrate_item_folder(*library, *session, entry, tag_cache, counters);
        if (!step.ok()) {
            ++counters.error_count;
            err << "エラー " << shown(entry) << ": " << step.error().text() << '\n' << std::flush;
        }
        if (counters.scanned_count % 200 == 0) {
            // What the line counts as imported is in the library: the items staged so far are
            // committed first.
            session->flush();
            count_late_failures(*session, counters, err);
            err << progress_line(counters) << '\n' << std::flush;
        } else {
            count_late_failures(*session, counters, err);
        }
    }
    session->flush();
    count_late_failures(*session, counters, err);
    session.reset();
    if (stopped_by != 0) {
        out << stopped_line(counters) << '\n' << kThumbnailsLater << '\n' << std::flush;
        err << signal_name(stopped_by) << " を受けて中断しました。取り込んだ項目はライブラリにあります。"
            << "もう一度実行すると残りを取り込みます。" << '\n' << std::flush;
        close_library(std::move(library));
        return 128 + stopped_by;
    }
    if (ec) {
        // The walk stopped part-way: say so with the counts so far rather than claim completion.
        err << "images/ を読めません: " << AppError::io(ec).text() << '\n' << progress_line(counters) << '\n'
            << std::flush;
        close_library(std::move(library));
        return 1;
    }

    out << summary_line(counters) << '\n';
    out << kThumbnailsLater << '\n' << std::flush;
    close_library(std::move(library));
    return 0;
}

}  // namespace tamsorel::migrate
