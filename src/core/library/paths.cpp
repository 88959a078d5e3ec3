#include "library/paths.h"

#include "library/library.h"
#include "util/unicode.h"

namespace tamsorel {

bool is_plain_component(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && !has_nul(name);
}

namespace {

AppError bad_component(std::string_view name) {
    return AppError::invalid_input("不正なファイル名です: " + to_valid_utf8(name));
}

}  // namespace

Result<std::filesystem::path> item_dir(const std::filesystem::path& root, std::string_view id, bool trashed) {
    if (!is_plain_component(id)) return bad_component(id);
    return root / (trashed ? kTrashDirName : kFilesDirName) / id;
}

Result<std::filesystem::path> item_dir(const Library& library, std::string_view id, bool trashed) {
    return item_dir(library.root, id, trashed);
}

Result<std::filesystem::path> item_file_path(const std::filesystem::path& root, std::string_view id, bool trashed,
                                             std::string_view file_name) {
    if (!is_plain_component(file_name)) return bad_component(file_name);
    TAM_ASSIGN(std::filesystem::path dir, item_dir(root, id, trashed));
    return dir / file_name;
}

Result<std::filesystem::path> thumb_path(const std::filesystem::path& root, std::string_view id) {
    if (!is_plain_component(id)) return bad_component(id);
    return root / kThumbsDirName / (std::string(id) + ".webp");
}

std::string last_path_component(std::string_view path_text) {
    while (!path_text.empty() && path_text.back() == '/') path_text.remove_suffix(1);
    const auto slash = path_text.rfind('/');
    return std::string(slash == std::string_view::npos ? path_text : path_text.substr(slash + 1));
}

std::string path_file_stem(std::string_view path_text) {
    const std::string last = last_path_component(path_text);
    if (last == "..") return last;
    const auto dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0) return last;
    return last.substr(0, dot);
}

}  // namespace tamsorel
