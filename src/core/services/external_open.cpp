#include "services/external_open.h"

#include "app/host.h"
#include "services/external_program.h"
#include "services/item_service.h"
#include "util/unicode.h"

#include <cerrno>
#include <sys/stat.h>

namespace tamsorel {
namespace {

// The item's stored file as a path for another program. Such a program opens it by name, so
// it is handed over only when no link stands in its way beneath the library (a link in the
// item folder's place or at the file's own name would hand over whatever it points to); a
// missing file is handed over as it is.
Result<StoredPath> lookup_file(App& app, const std::string& id) {
    return with_library(app.state, [&](Library& library) { return resolve_item_file(library, id); });
}

Result<std::filesystem::path> handed_over(const StoredPath& at) {
    if (stored_kind(at) == StoredKind::Link) return stored_open_error(ELOOP);
    return at.full();
}

// The part of an error that goes into a message's placeholder.
std::string detail(const AppError& e) { return e.kind() == ErrorKind::NoLibraryOpen ? e.message() : e.text(); }

// The path made absolute and checked to exist (links followed); the OS text on failure.
Result<std::filesystem::path> existing_absolute(const std::filesystem::path& path) {
    if (has_nul(path.native())) return AppError::io_errno(EINVAL);
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return AppError::io(ec);
    struct stat st {};
    if (::stat(absolute.c_str(), &st) != 0) return AppError::io_errno(errno);
    return absolute;
}

}  // namespace

Status open_item_external(App& app, const std::string& id) {
    TAM_ASSIGN(StoredPath at, lookup_file(app, id));
    auto absolute = handed_over(at);
    if (absolute.ok()) absolute = existing_absolute(*absolute);
    if (!absolute.ok()) return AppError::library("ファイルを開けません: " + detail(absolute.error()));
    if (Status opened = app.host.open_path(*absolute); !opened.ok()) {
        return AppError::library("ファイルを開けません: " + detail(opened.error()));
    }
    remember_opened(app.state, id);
    return {};
}

Status open_item_with(App& app, const std::string& id, const std::string& program) {
    TAM_ASSIGN(StoredPath at, lookup_file(app, id));
    auto path = handed_over(at);
    if (!path.ok()) return AppError::library("アプリを起動できません: " + detail(path.error()));
    if (Status started = start_program(program, *path); !started.ok()) {
        return AppError::library("アプリを起動できません: " + detail(started.error()));
    }
    remember_opened(app.state, id);
    return {};
}

Status reveal_item(App& app, const std::string& id) {
    TAM_ASSIGN(StoredPath at, lookup_file(app, id));
    auto absolute = handed_over(at);
    if (absolute.ok()) absolute = existing_absolute(*absolute);
    if (!absolute.ok()) return AppError::library("表示できません: " + detail(absolute.error()));
    if (Status shown = app.host.reveal_path(*absolute); !shown.ok()) {
        return AppError::library("表示できません: " + detail(shown.error()));
    }
    return {};
}

void remember_opened(AppState& state, const std::string& id) {
    std::lock_guard lock(state.opened_externally_mutex);
    state.opened_externally.insert(id);
}

std::vector<std::string> take_opened(AppState& state) {
    std::lock_guard lock(state.opened_externally_mutex);
    std::vector<std::string> ids(state.opened_externally.begin(), state.opened_externally.end());
    state.opened_externally.clear();
    return ids;
}

}  // namespace tamsorel
