#include "import/import_pipeline.h"

#include "import/file_copy.h"
#include "import/file_facts.h"
#include "import/file_names.h"
#include "import/image_header.h"
#include "import/message_text.h"
#include "library/paths.h"
#include "library/text_helpers.h"
#include "metadata/exif.h"
#include "metadata/text_files.h"
#include "repository/item_repository.h"
#include "util/blake3_hash.h"
#include "util/file_io.h"
#include "util/unicode.h"
#include "util/ulid.h"

#include <system_error>

namespace tamsorel {
namespace {

struct ImageFacts {
    std::optional<int64_t> width, height;
    std::optional<double> latitude, longitude;
    std::optional<int64_t> capture_time;
};

ImageFacts read_image_facts(const std::filesystem::path& path, std::string_view ext) {
    ImageFacts facts;
    std::optional<uint32_t> orientation = read_exif_orientation(path);
    if (auto size = import::read_image_dimensions(path, ext)) {
        bool turned = orientation && *orientation >= 5 && *orientation <= 8;
        facts.width = turned ? size->height : size->width;
        facts.height = turned ? size->width : size->height;
    }
    if (auto gps = read_exif_gps(path)) {
        facts.latitude = gps->latitude;
        facts.longitude = gps->longitude;
    }
    return facts;
}

// The text of a text file for its excerpt and the full-text index: empty when it cannot be
// read, is not UTF-8, or is too large to hold in memory.
std::string read_body(const std::filesystem::path& path) {
    Result<std::string> bytes = read_regular_file(path, kMaxTextBodyBytes);
    if (!bytes.ok() || !is_valid_utf8(bytes.value())) return {};
    return std::move(bytes).value();
}

void remove_quietly(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// One path through every step; the first failure is the path's reason.
Result<Item> import_one(Library& library, const std::filesystem::path& path,
                        const std::vector<std::string>& tag_ids, ImportOptions options) {
    TAM_ASSIGN(import::FileFacts facts, import::read_file_facts(path));

    std::filesystem::path name_part = path.filename();
    if (name_part.empty() || name_part == "." || name_part == "..") return AppError::invalid_input(kNoFileName);
    std::string file_name = import::path_text(name_part);
    std::string ext = import::item_ext(file_name);
    std::string display_name = import::item_display_name(file_name);
    ItemKind kind = classify_kind(ext);

    TAM_ASSIGN(std::string hash, hash_file_content(path));
    TAM_ASSIGN(std::optional<std::string> existing,
               with_connection(library.db, [&](Connection& conn) { return find_live_item_by_hash(conn, hash); }));
    if (existing) {
        return AppError::library(import::fill_placeholder(kDuplicateContent, *existing));
    }

    ImageFacts image;
    if (kind == ItemKind::Image) image = read_image_facts(path, ext);

    bool is_text = indexes_text_body(kind, ext);
    std::string body = is_text ? read_body(path) : std::string();

    if (kind == ItemKind::Image) {
        image.capture_time = read_exif_capture_time(path);
        if (image.capture_time && *image.capture_time <= 0) image.capture_time.reset();
    }
    ItemTimes times =
        settle_item_times(facts.modified, facts.created, image.capture_time, options, now_unix_seconds());

    Item item;
    item.id = new_ulid();
    item.display_name = std::move(display_name);
    item.file_name = file_name;
    item.ext = std::move(ext);
    item.kind = kind;
    item.size = static_cast<int64_t>(facts.size);
    if (is_text) item.excerpt = make_excerpt(body);
    item.width = image.width;
    item.height = image.height;
    item.latitude = image.latitude;
    item.longitude = image.longitude;
    item.imported_at = times.imported_at;
    item.modified_at = times.modified_at;
    item.created_at = times.created_at;

    TAM_ASSIGN(std::filesystem::path dir, item_dir(library.root, item.id, false));
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return AppError::io(ec);

    std::filesystem::path stored = dir / file_name;
    if (Status copied = import::copy_file_with_time(path, stored); !copied.ok()) {
        remove_quietly(dir);
        return copied.error();
    }
    // Read back later as "changed on disk" unless the copy carries the item's time; a failure
    // leaves the copy with the source's time.
    (void)import::set_modification_time(stored, item.modified_at);

    if (Status inserted = insert_item_with_tags(library.db, item, hash, body, tag_ids); !inserted.ok()) {
        remove_quietly(dir);
        return inserted.error();
    }
    return item;
}

}  // namespace

Result<std::string> hash_file_content(const std::filesystem::path& path) { return blake3_file_hex(path); }

ItemKind classify_kind(std::string_view ext) { return item_kind_from_word(import::classify_kind_name(ext)); }

ItemTimes settle_item_times(std::optional<int64_t> file_modified, std::optional<int64_t> file_created,
                            std::optional<int64_t> capture_time, ImportOptions options, int64_t now) {
    ItemTimes t;
    t.imported_at = now;
    if (options.exif_to_modified && capture_time) t.modified_at = *capture_time;
    else t.modified_at = file_modified.value_or(now);
    if (options.exif_to_created && capture_time) t.created_at = *capture_time;
    else t.created_at = file_created.value_or(t.modified_at);
    return t;
}

ImportReport import_paths(Library& library, const std::vector<std::filesystem::path>& paths,
                          const std::vector<std::string>& tag_ids, ImportOptions options) {
    ImportReport report;
    for (const auto& path : paths) {
        Result<Item> item = import_one(library, path, tag_ids, options);
        if (item.ok()) {
            report.imported.push_back(std::move(item).value());
        } else {
            report.skipped.push_back({import::path_text(path), app_error_message(item.error())});
        }
    }
    return report;
}

}  // namespace tamsorel
