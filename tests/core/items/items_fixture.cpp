/*
 * Helpers for item tests: binary file reading and writing, and a fixture that builds a fresh
 * library folder under the harness directory, opens it and installs it in the shared app state
 * under its mutex. Items are added straight to the database with insert_item_with_tags, after
 * their file has been written under files_dir so that the file's modification time can supply the
 * item's dates. Lookups, full-text searches, raw statements and counts each run through
 * with_connection on the installed library. library() dereferences the installed library, so SetUp
 * must have succeeded and close_library must not have run before any database helper is called.
 */
#include "items_fixture.h"

#include "library/manifest.h"
#include "library/text_helpers.h"
#include "metadata/text_files.h"
#include "repository/database.h"
#include "repository/item_repository.h"
#include "util/blake3_hash.h"
#include "util/ulid.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace tamsorel::testing {
namespace {

// Matches the extension exactly, so callers pass the result of lower_ext: "PNG" then counts as an
// image, while an empty or unknown extension gives Other.
ItemKind kind_of(const std::string& ext) {
    if (ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif" || ext == "webp" || ext == "svg") {
        return ItemKind::Image;
    }
    if (ext == "md") return ItemKind::Note;
    if (ext == "txt" || ext == "pdf" || ext == "csv") return ItemKind::Document;
    return ItemKind::Other;
}

// Takes what follows the last dot and lower-cases it; no dot, or a dot only at the start as in
// ".env", gives an empty extension, and "a.tar.GZ" gives "gz".
std::string lower_ext(const std::string& file_name) {
    auto dot = file_name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = file_name.substr(dot + 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

// Reads the whole file as bytes; a file that cannot be opened yields an empty string rather than
// an error.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Creates the parent folders first, then truncates any existing file so the new content replaces
// it entirely.
void write_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// symlink_status does not follow links, so a link counts as present even when its target is
// missing; a missing path or an error reads as absent.
bool entry_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Whole seconds of the modification time as stat reports it, following links, or -1 when the path
// cannot be stat'ed.
int64_t mtime_seconds(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_mtim.tv_sec);
}

// Builds what open_library requires: the three store folders and a manifest stamped with the
// current time, written before the open.
void ItemsTest::SetUp() {
    root = h.dir / "テスト.tamsorel";
    for (const char* sub : {"files", "trash", "thumbs"}) std::filesystem::create_directories(root / sub);
    auto manifest = manifest_to_json(now_unix_seconds());
    ASSERT_TRUE(manifest.ok());
    write_file(root / "tamsorel.json", *manifest);
    auto lib = open_library(root);
    ASSERT_TRUE(lib.ok()) << lib.error().message();
    // Installed under library_mutex, the same lock that close_library takes to drop it.
    std::lock_guard lock(h.state.library_mutex);
    h.state.library = std::move(*lib);
}

Library& ItemsTest::library() { return *h.state.library; }

void ItemsTest::close_library() {
    std::lock_guard lock(h.state.library_mutex);
    h.state.library.reset();
}

// The display name drops everything from the last dot unless that dot is first, so "notes.md"
// shows as "notes" and ".env" stays whole; a kind passed in overrides the one chosen from the
// extension.
Item ItemsTest::add_item(const std::string& file_name, const std::string& content, std::optional<ItemKind> kind) {
    Item item;
    item.id = new_ulid();
    item.file_name = file_name;
    item.ext = lower_ext(file_name);
    auto dot = file_name.rfind('.');
    item.display_name = (dot == std::string::npos || dot == 0) ? file_name : file_name.substr(0, dot);
    item.kind = kind.value_or(kind_of(item.ext));
    auto path = files_dir(item.id) / file_name;
    write_file(path, content);
    item.size = static_cast<int64_t>(content.size());
    // Only kinds whose text body is indexed get an excerpt here and, below, the content as their
    // searchable body; all others are stored with an empty body.
    if (indexes_text_body(item.kind, item.ext)) item.excerpt = make_excerpt(content);
    item.imported_at = now_unix_seconds();
    // Read after the file was written, so both dates equal the file's modification time in
    // seconds.
    item.modified_at = mtime_seconds(path);
    item.created_at = item.modified_at;
    std::string body = indexes_text_body(item.kind, item.ext) ? content : std::string();
    // The hash is taken over the content as written and the item gets no tags; a failed insert
    // marks the test failed but the item is still returned.
    Status st = insert_item_with_tags(library().db, item, blake3_hex(content), body, {});
    EXPECT_TRUE(st.ok()) << st.error().message();
    return item;
}

// When the id is unknown or the query fails, a failure is recorded and an empty Item is returned,
// so the test can go on and report further mismatches.
Item ItemsTest::item(const std::string& id) {
    auto found = with_connection(library().db, [&](Connection& c) { return get_item(c, id); });
    EXPECT_TRUE(found.ok() && found->has_value()) << "no item " << id;
    return found.ok() && found->has_value() ? **found : Item{};
}

// Unlike item, a missing id is an ordinary false here; only a failed query marks the test failed.
bool ItemsTest::item_exists(const std::string& id) {
    auto found = with_connection(library().db, [&](Connection& c) { return get_item(c, id); });
    EXPECT_TRUE(found.ok());
    return found.ok() && found->has_value();
}

// The text is wrapped in double quotes so MATCH reads it as a phrase rather than as query
// operators; ids come from items_fts_map through the fts rowid, and any error gives an empty list
// after recording a failure.
std::vector<std::string> ItemsTest::fts_find(const std::string& text) {
    auto r = with_connection(library().db, [&](Connection& c) -> Result<std::vector<std::string>> {
        TAM_ASSIGN(Statement st, c.prepare("SELECT item_id FROM items_fts_map WHERE rowid IN "
                                           "(SELECT rowid FROM items_fts WHERE items_fts MATCH ?1)"));
        TAM_TRY(st.bind(1, "\"" + text + "\""));
        std::vector<std::string> ids;
        for (;;) {
            TAM_ASSIGN(bool row, st.step());
            if (!row) break;
            TAM_ASSIGN(std::string id, st.row().text(0));
            ids.push_back(id);
        }
        return ids;
    });
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : std::vector<std::string>{};
}

// Parameters bind as text to ?1, ?2 and onward in order; a failure records a fatal failure, but
// ASSERT_TRUE returns only from this helper, so the calling test keeps running.
void ItemsTest::sql(const std::string& statement, const std::vector<std::string>& params) {
    Status st = with_connection(library().db, [&](Connection& c) -> Status {
        TAM_ASSIGN(Statement s, c.prepare(statement));
        for (size_t i = 0; i < params.size(); ++i) TAM_TRY(s.bind(static_cast<int>(i + 1), params[i]));
        return s.run();
    });
    ASSERT_TRUE(st.ok()) << st.error().message();
}

// Reads the first column of the first row as an integer; a query that returns no row counts as 0,
// and a failed one gives -1.
int64_t ItemsTest::count(const std::string& query, const std::vector<std::string>& params) {
    auto r = with_connection(library().db, [&](Connection& c) -> Result<int64_t> {
        TAM_ASSIGN(Statement s, c.prepare(query));
        for (size_t i = 0; i < params.size(); ++i) TAM_TRY(s.bind(static_cast<int>(i + 1), params[i]));
        TAM_ASSIGN(bool row, s.step());
        if (!row) return int64_t{0};
        return s.row().i64(0);
    });
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : -1;
}

}  // namespace tamsorel::testing
