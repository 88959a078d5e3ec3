/*
 * Reads, writes and edits the list of recent libraries. load_recent_libraries runs the file
 * through the strict JSON reader and read_entry turns each element into an entry, and any fault
 * gives the empty list. recent_libraries_to_json produces the pretty text, which
 * write_recent_libraries writes atomically after creating the folder. remember_recent_library and
 * forget_recent_library change only the vector in memory.
 */
#include "library/recent_libraries.h"

#include "util/file_io.h"
#include "util/strict_json.h"
#include "util/unicode.h"

#include <nlohmann/json.hpp>

#include <system_error>

namespace tamsorel {

Result<std::filesystem::path> resolve_config_dir(const std::filesystem::path& dir) {
    // The path is not looked up on disk; only an empty path, or one whose text is not valid UTF-8
    // or holds a NUL, is refused.
    if (dir.empty()) return AppError::library("設定ディレクトリを解決できません: no configuration folder");
    if (!is_valid_utf8(dir.native()) || has_nul(dir.native())) {
        return AppError::library("設定ディレクトリを解決できません: the folder's path is not valid text");
    }
    return dir;
}

namespace {

std::optional<RecentLibrary> read_entry(const StrictJson& v) {
    RecentLibrary e;
    if (v.type == StrictJson::Type::Array) {
        // An array must be exactly [path, name, lastOpenedAt] in that order; a wrong type in any
        // slot rejects the whole entry.
        if (v.elements.size() != 3) return std::nullopt;
        auto path = json_string(v.elements[0]);
        auto name = json_string(v.elements[1]);
        auto at = json_i64(v.elements[2]);
        if (!path.ok() || !name.ok() || !at.ok()) return std::nullopt;
        return RecentLibrary{std::move(path).value(), std::move(name).value(), at.value()};
    }
    if (v.type != StrictJson::Type::Object) return std::nullopt;
    // A repeated key rejects the entry rather than letting the last one win, and unknown keys are
    // ignored.
    bool have_path = false, have_name = false, have_at = false;
    for (const auto& [key, value] : v.members) {
        if (key == "path") {
            if (have_path) return std::nullopt;
            auto s = json_string(value);
            if (!s.ok()) return std::nullopt;
            e.path = std::move(s).value();
            have_path = true;
        } else if (key == "name") {
            if (have_name) return std::nullopt;
            auto s = json_string(value);
            if (!s.ok()) return std::nullopt;
            e.name = std::move(s).value();
            have_name = true;
        } else if (key == "lastOpenedAt") {
            if (have_at) return std::nullopt;
            auto n = json_i64(value);
            if (!n.ok()) return std::nullopt;
            e.last_opened_at = n.value();
            have_at = true;
        }
    }
    if (!have_path || !have_name || !have_at) return std::nullopt;
    return e;
}

}  // namespace

std::vector<RecentLibrary> load_recent_libraries(const std::filesystem::path& config_dir) {
    auto text = read_regular_file(config_dir / kRecentLibrariesFileName, 16 * 1024 * 1024);
    // Checked before parsing, so text that is not UTF-8 never reaches the JSON reader.
    if (!text.ok() || !is_valid_utf8(text.value())) return {};
    auto doc = parse_strict_json(text.value());
    if (!doc.ok() || doc->type != StrictJson::Type::Array) return {};
    std::vector<RecentLibrary> out;
    for (const auto& element : doc->elements) {
        auto entry = read_entry(element);
        if (!entry) return {};  // one bad entry empties the whole list
        out.push_back(std::move(*entry));
    }
    return out;
}

Result<std::string> recent_libraries_to_json(const std::vector<RecentLibrary>& list) {
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (const auto& e : list) {
        nlohmann::ordered_json o = nlohmann::ordered_json::object();
        o["path"] = e.path;
        o["name"] = e.name;
        o["lastOpenedAt"] = e.last_opened_at;
        arr.push_back(std::move(o));
    }
    try {
        // Indent 2 with ensure_ascii off writes non-ASCII as it is; the strict handler makes dump
        // throw on a string that is not valid UTF-8 instead of replacing bytes, and that exception
        // becomes a Json error.
        return arr.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& ex) {
        return AppError::json(ex.what());
    }
}

Status write_recent_libraries(const std::filesystem::path& config_dir, const std::vector<RecentLibrary>& list) {
    std::error_code ec;
    // create_directories reports no error when the folder already exists, so only a real failure
    // becomes Io.
    std::filesystem::create_directories(config_dir, ec);
    if (ec) return AppError::io(ec);
    TAM_ASSIGN(std::string text, recent_libraries_to_json(list));
    return write_file_atomically(config_dir / kRecentLibrariesFileName, text);
}

void remember_recent_library(std::vector<RecentLibrary>& list, RecentLibrary entry) {
    // Forgetting first keeps path texts unique: reopening the third entry moves it to the front
    // instead of adding a duplicate.
    forget_recent_library(list, entry.path);
    list.insert(list.begin(), std::move(entry));
    // An eleventh entry pushes out the oldest, which is the last one.
    if (list.size() > kRecentLibrariesMax) list.resize(kRecentLibrariesMax);
}

bool forget_recent_library(std::vector<RecentLibrary>& list, std::string_view path) {
    const auto before = list.size();
    // Byte comparison of the path text: "/a/b" and "/a/b/" count as different libraries.
    std::erase_if(list, [&](const RecentLibrary& e) { return e.path == path; });
    return list.size() != before;
}

}  // namespace tamsorel
