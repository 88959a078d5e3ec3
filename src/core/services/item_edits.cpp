#include "services/item_edits.h"

#include "library/paths.h"
#include "library/stored_files.h"
#include "metadata/exif.h"
#include "metadata/text_files.h"
#include "repository/fts_repository.h"
#include "repository/item_repository.h"
#include "services/item_service.h"
#include "services/name_rules.h"
#include "util/unicode.h"

#include <cerrno>
#include <cmath>
#include <cstdio>

namespace tamsorel {

Result<Item> rename_item(Library& library, std::string_view id, std::string_view name) {
    TAM_TRY(check_name_chars(name));
    std::string title = stored_name(name);
    if (title.empty()) return AppError::invalid_input("名前を入力してください");
    TAM_ASSIGN(Item item, find_item(library, id));

    // The cleaned title, cut so that it and the extension fit in one Linux file name.
    std::string new_name = fit_file_name(sanitize_file_name(title), item.ext);
    const bool differs = new_name != item.file_name;
    const bool trashed = item.trashed_at.has_value();
    TAM_TRY(stored_item_file(library.root, item.id, trashed, item.file_name));
    TAM_ASSIGN(StoredPath new_at, stored_item_file(library.root, item.id, trashed, new_name));
    // The rename happens inside the item's folder as reached beneath the library: a link in the
    // folder's place is refused, so no outside file is ever renamed.
    TAM_ASSIGN(StoredFolder folder, StoredFolder::open(new_at.folder()));
    if (differs && ::renameat(folder.fd(), item.file_name.c_str(), folder.fd(), new_name.c_str()) != 0) {
        return AppError::io_errno(errno);
    }

    // A text file stays findable by its content under its new name.
    std::string body = indexes_text_body(item.kind, item.ext) ? read_text_body_or_empty(new_at) : std::string();

    Status written = with_transaction(library.db, [&](Connection& conn) -> Status {
        TAM_TRY(update_item_names(conn, item.id, title, new_name));
        TAM_ASSIGN(std::string memo, read_item_memo(conn, item.id));
        return update_fts_row(conn, item.id, title, new_name, memo, body);
    });
    if (!written.ok()) {
        // Best effort; the error below counts.
        if (differs) ::renameat(folder.fd(), new_name.c_str(), folder.fd(), item.file_name.c_str());
        return std::move(written).error();
    }
    item.display_name = std::move(title);
    item.file_name = std::move(new_name);
    return item;
}

Status check_position(std::optional<double> latitude, std::optional<double> longitude) {
    if (latitude.has_value() != longitude.has_value()) {
        return AppError::invalid_input("緯度と経度は必ずペアで指定してください");
    }
    if (latitude && !(std::fabs(*latitude) <= 90.0 && std::fabs(*longitude) <= 180.0)) {
        return AppError::invalid_input("緯度は -90〜90、経度は -180〜180 の範囲で指定してください");
    }
    return {};
}

Status set_position(Library& library, std::string_view id, std::optional<double> latitude,
                    std::optional<double> longitude) {
    TAM_TRY(check_position(latitude, longitude));
    TAM_ASSIGN(Item item, find_item(library, id));
    return with_transaction(library.db,
                            [&](Connection& conn) { return set_item_location(conn, item.id, latitude, longitude); });
}

Status set_positions(Library& library, const std::vector<std::string>& ids, std::optional<double> latitude,
                     std::optional<double> longitude) {
    TAM_TRY(check_position(latitude, longitude));
    return with_transaction(library.db, [&](Connection& conn) -> Status {
        for (const auto& id : ids) {
            TAM_ASSIGN(Item item, find_item(conn, id));
            TAM_TRY(set_item_location(conn, item.id, latitude, longitude));
        }
        return {};
    });
}

Result<std::optional<std::string>> item_camera(Library& library, std::string_view id) {
    TAM_ASSIGN(StoredPath at, resolve_item_file(library, id));
    // The parser opens by name: it is given the file opened here, never one behind a link.
    auto file = open_stored_file(at);
    if (!file.ok()) return std::optional<std::string>();
    return read_exif_camera(open_file_path(file->get()));
}

}  // namespace tamsorel
