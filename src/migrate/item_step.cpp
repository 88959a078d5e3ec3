// The per-item step of the migration.

#include "migrate/eagle_item.h"
#include "migrate/migration.h"

#include "import/import_pipeline.h"
#include "repository/item_repository.h"
#include "services/tag_service.h"
#include "util/file_io.h"
#include "util/unicode.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

namespace tamsorel::migrate {
namespace {

AppError step_error(std::string_view prefix, std::string_view detail) {
    return AppError::library(std::string(prefix) + std::string(detail));
}

// The text an error contributes to a line: the OS text for I/O errors, the message otherwise.
std::string error_text(const AppError& e) { return e.kind() == ErrorKind::Io ? e.text() : app_error_message(e); }

// The metadata of `p` with links followed can be read and it is not a folder.
bool is_non_folder(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

Result<std::string> read_utf8_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return AppError::io_errno(errno ? errno : ENOENT);
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return AppError::io_errno(EIO);
    std::string text = std::move(ss).str();
    if (!is_valid_utf8(text)) return AppError::io("stream did not contain valid UTF-8");
    return text;
}

// A name usable as one component inside the item folder.
bool is_plain_name(const std::string& name) {
    return name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos;
}

// The item's file: "name.ext" when both are given and it is there, else the first listed file
// that is neither the metadata nor a thumbnail. nullopt when there is none.
std::optional<std::filesystem::path> choose_file(const std::filesystem::path& folder, const EagleItem& item) {
    if (!item.name.empty() && !item.ext.empty()) {
        std::string file_name = item.name + "." + item.ext;
        if (is_plain_name(file_name) && !has_nul(file_name)) {
            auto candidate = folder / file_name;
            if (is_non_folder(candidate)) return candidate;
        }
    }
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const auto& path = it->path();
        const std::string name = path.filename().native();
        if (name == "metadata.json" || name.find("_thumbnail.") != std::string::npos) continue;
        if (is_non_folder(path)) return path;
    }
    return std::nullopt;
}

}  // namespace

Status migrate_item_folder(Library& library, const std::filesystem::path& folder, TagCache& tag_cache,
                           MigrationCounters& counters) {
    auto text = read_utf8_file(folder / "metadata.json");
    if (!text.ok()) return step_error("metadata 読み込み: ", error_text(text.error()));
    auto parsed = parse_eagle_item(text.value());
    if (!parsed.ok()) return step_error("metadata 解析: ", parsed.error().text());
    const EagleItem& item = parsed.value();

    if (item.is_deleted) {
        ++counters.deleted_count;
        return {};
    }

    auto file = choose_file(folder, item);
    if (!file) {
        ++counters.missing_count;
        return {};
    }

    std::vector<std::string> tag_ids;
    for (const auto& raw : item.tags) {
        std::string trimmed(trim_white_space(to_valid_utf8(raw)));
        if (trimmed.empty()) continue;
        std::string id;
        if (auto hit = tag_cache.find(trimmed); hit != tag_cache.end()) {
            id = hit->second;
        } else {
            auto tag = get_or_create_tag(library, trimmed);
            if (!tag.ok()) return step_error("タグ '" + trimmed + "': ", app_error_message(tag.error()));
            id = tag->id;
            tag_cache.emplace(trimmed, id);
        }
        if (std::find(tag_ids.begin(), tag_ids.end(), id) == tag_ids.end()) tag_ids.push_back(id);
    }

    ImportReport report = import_paths(library, {*file}, tag_ids, ImportOptions{});
    if (!report.imported.empty()) {
        counters.imported_count += report.imported.size();
        return {};
    }

    // The import refused the file: when the library already holds its content outside the
    // trash, the item's tags join that item instead.
    auto hash = hash_file_content(*file);
    if (!hash.ok()) return step_error("ハッシュ計算: ", error_text(hash.error()));
    auto existing = with_connection(library.db, [&](Connection& conn) { return find_live_item_by_hash(conn, *hash); });
    if (existing.ok() && existing->has_value()) {
        if (!tag_ids.empty()) {
            Status added = add_tags_to_items(library, {**existing}, tag_ids);
            if (!added.ok()) return step_error("タグ合流: ", app_error_message(added.error()));
        }
        ++counters.merged_count;
        return {};
    }
    ++counters.missing_count;
    return step_error("取り込めません: ", report.skipped.empty() ? std::string("不明") : report.skipped.front().reason);
}

}  // namespace tamsorel::migrate
