#include "library/library.h"

#include "library/manifest.h"
#include "library/paths.h"
#include "util/file_io.h"
#include "util/unicode.h"

#include <sys/stat.h>

namespace tamsorel {

Result<std::unique_ptr<Library>> open_library(const std::filesystem::path& root) {
    const std::filesystem::path manifest = root / kManifestFileName;
    struct stat st {};
    // A path holding NUL would name another entry once passed to the OS: treat it as absent.
    if (path_has_nul(root) || ::stat(manifest.c_str(), &st) != 0) {
        return AppError::library("Tamsorel のライブラリではありません (tamsorel.json が見つかりません): " +
                                 to_valid_utf8(root.native()));
    }
    TAM_ASSIGN(std::string text, read_regular_file(manifest, 1024 * 1024));
    if (!is_valid_utf8(text)) return AppError::io("stream did not contain valid UTF-8");
    TAM_ASSIGN(LibraryMeta meta, parse_manifest(text));
    if (meta.format_version > kLibraryFormatVersion) {
        return AppError::library("このライブラリはより新しいバージョンの Tamsorel で作成されています");
    }
    TAM_ASSIGN(LibraryLock lock, LibraryLock::acquire(root));
    auto conn = open_database(root / kDatabaseFileName);
    if (!conn.ok()) {
        lock.release();
        return std::move(conn).error();
    }
    return std::make_unique<Library>(root, std::move(conn).value(), std::move(lock), meta.format_version);
}

}  // namespace tamsorel
