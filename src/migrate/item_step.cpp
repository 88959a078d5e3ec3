// The per-item step of the migration.

#include "migrate/eagle_item.h"
#include "migrate/migration.h"

#include "import/import_pipeline.h"
#include "repository/item_repository.h"
#include "services/name_rules.h"
#include "services/tag_service.h"
#include "util/ascii.h"
#include "util/file_io.h"
#include "util/unicode.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

namespace tamsorel::migrate {
namespace {

AppError step_error(std::string_view prefix, std::string_view detail) {
    return AppError::library(std::string(prefix) + std::string(detail));
}

// The text an error contributes to a line: the OS text for I/O errors, the message otherwise.
std::string error_text(const AppError& e) { return e.kind() == ErrorKind::Io ? e.text() : app_error_message(e); }

// "metadata.json" is read only up to this size; Eagle writes a few KiB.
constexpr std::size_t kMetadataLimitBytes = 16 * 1024 * 1024;

bool is_link(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The metadata text, read only from a regular file (no link, FIFO or device) of at most
// kMetadataLimitBytes, so no file in the Eagle folder can block the run or exhaust memory.
Result<std::string> read_metadata(const std::filesystem::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return AppError::io_errno(errno);
    if (S_ISLNK(st.st_mode)) return AppError::io("リンクは読みません");
    if (S_ISREG(st.st_mode) && uint64_t(st.st_size) > kMetadataLimitBytes) {
        return AppError::io("ファイルが大きすぎます (" + std::to_string(st.st_size) + " バイト、上限 16 MiB)");
    }
    auto text = read_regular_file(p, kMetadataLimitBytes, Links::Refuse);
    if (!text.ok()) {
        if (text.error().text() == AppError::io_errno(EFBIG).text()) return AppError::io("ファイルが大きすぎます (上限 16 MiB)");
        return text.error();
    }
    if (!is_valid_utf8(*text)) return AppError::io("stream did not contain valid UTF-8");
    return text;
}

// A name usable as one component inside the item folder.
bool is_plain_name(const std::string& name) {
    return name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos;
}

// Files that the system or a file manager puts into folders, never an item's file: hidden
// files (macOS "._" resource forks and ".DS_Store" among them), Windows' "Thumbs.db" and
// "desktop.ini", and the macOS custom-icon file "Icon\r".
bool is_system_file(const std::string& name) {
    return name.starts_with('.') || ascii_iequals(name, "Thumbs.db") || ascii_iequals(name, "ehthumbs.db") ||
           ascii_iequals(name, "desktop.ini") || name == "Icon\r";
}

AppError link_refusal(const std::string& name) {
    return AppError::io("項目のファイルがリンクです (辿りません): " + to_valid_utf8(name));
}

// A regular file that is no link. Links are never followed: they could point out of the
// Eagle folder, at private files or devices.
enum class Entry { File, Link, Other };
Entry entry_kind(const std::filesystem::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return Entry::Other;
    if (S_ISLNK(st.st_mode)) return Entry::Link;
    return S_ISREG(st.st_mode) ? Entry::File : Entry::Other;
}

// The item's file: "name.ext" when both are given and it is there (its name compared in NFC,
// since file systems may store another normalisation form), else the first listed file that is
// neither the metadata, a thumbnail nor a system file. nullopt when there is none; an error when
// the file is a link.
Result<std::optional<std::filesystem::path>> choose_file(const std::filesystem::path& folder, const EagleItem& item) {
    std::string wanted;
    if (!item.name.empty() && !item.ext.empty()) {
        std::string file_name = item.name + "." + item.ext;
        if (is_plain_name(file_name) && !has_nul(file_name)) {
            const auto candidate = folder / file_name;
            switch (entry_kind(candidate)) {
            case Entry::File: return std::optional(candidate);
            case Entry::Link: return link_refusal(file_name);
            case Entry::Other: wanted = to_nfc(file_name); break;
            }
        }
    }
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return std::optional<std::filesystem::path>();
    std::optional<std::filesystem::path> fallback;
    std::optional<std::string> link;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const auto& path = it->path();
        const std::string name = path.filename().native();
        if (!wanted.empty() && to_nfc(name) == wanted) {
            switch (entry_kind(path)) {
            case Entry::File: return std::optional(path);
            case Entry::Link: return link_refusal(name);
            case Entry::Other: break;
            }
        }
        if (fallback || name == "metadata.json" || name.find("_thumbnail.") != std::string::npos ||
            is_system_file(name)) {
            continue;
        }
        switch (entry_kind(path)) {
        case Entry::File: fallback = path; break;
        case Entry::Link:
            if (!link) link = name;
            break;
        case Entry::Other: break;
        }
        if (fallback && wanted.empty()) break;
    }
    if (!fallback && link) return link_refusal(*link);
    return fallback;
}

}  // namespace

Status migrate_item_folder(Library& library, ImportSession& session, const std::filesystem::path& folder,
                           TagCache& tag_cache, MigrationCounters& counters) {
    // An item folder that is a link could lead anywhere; it is not read.
    if (is_link(folder)) return step_error("項目のフォルダがリンクです (辿りません)", "");
    auto text = read_metadata(folder / "metadata.json");
    if (!text.ok()) return step_error("metadata 読み込み: ", error_text(text.error()));
    auto parsed = parse_eagle_item(text.value());
    if (!parsed.ok()) return step_error("metadata 解析: ", parsed.error().text());
    const EagleItem& item = parsed.value();

    if (item.is_deleted) {
        ++counters.deleted_count;
        return {};
    }

    auto chosen = choose_file(folder, item);
    if (!chosen.ok()) return step_error(chosen.error().text(), "");
    const std::optional<std::filesystem::path>& file = *chosen;
    if (!file) {
        ++counters.missing_count;
        return {};
    }

    std::vector<std::string> tag_ids;
    for (const auto& raw : item.tags) {
        // Trimmed and in NFC, as tag names are stored: a tag written decomposed in one item and
        // composed in another is one tag.
        std::string trimmed = stored_name(to_valid_utf8(raw));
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

    ImportReport report = session.import({*file}, tag_ids, ImportOptions{});
    if (!report.imported.empty()) {
        counters.imported_count += report.imported.size();
        return {};
    }

    // The import refused the file: when the library already holds its content outside the
    // trash, the item's tags join that item instead. The items staged so far are recorded
    // first, so that the one holding this content is found.
    session.flush();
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
