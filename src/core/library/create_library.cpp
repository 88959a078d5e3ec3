#include "library/library.h"

#include "library/manifest.h"
#include "library/paths.h"
#include "util/clock.h"
#include "util/file_io.h"
#include "util/unicode.h"

#include <cerrno>
#include <system_error>

namespace tamsorel {

Result<std::unique_ptr<Library>> create_library(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    if (path_has_nul(root)) return AppError::io_errno(EINVAL);

    std::error_code ec;
    if (fs::symlink_status(root, ec).type() != fs::file_type::not_found && !ec)
        return AppError::library("同名のフォルダが既に存在します: " + root.string());

    ec.clear();
    fs::create_directories(root / kFilesDirName, ec);
    if (ec) return AppError::io(ec);
    for (std::string_view sub : {kThumbsDirName, kTrashDirName}) {
        fs::create_directory(root / sub, ec);
        if (ec) return AppError::io(ec);
    }

    TAM_ASSIGN(std::string manifest, manifest_to_json(now_unix_seconds()));
    TAM_TRY(write_file_atomically(root / kManifestFileName, manifest));
    return open_library(root);
}

}  // namespace tamsorel
