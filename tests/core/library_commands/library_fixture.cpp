/*
 * Helpers for library command tests. add_item places an item straight into the open library by
 * writing its file and inserting its row, and it can move the item into the trash. The read
 * helpers go through with_library and with_connection and record a test failure on error. They
 * return a fallback value (nullopt, an empty string or vector, -1) so the test can continue. The
 * remaining helpers handle file bytes, modification times, recorded host events and a PNG made
 * with the convert tool.
 */
#include "library_fixture.h"

#include "library/paths.h"
#include "library/text_helpers.h"
#include "metadata/text_files.h"
#include "repository/database.h"
#include "repository/item_repository.h"
#include "util/blake3_hash.h"
#include "util/ulid.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tamsorel::testing {
namespace fs = std::filesystem;

// Builds the argument text {"path": "..."} that path-taking commands expect.
std::string path_args(const fs::path& path) {
    Json j = Json::object();
    j["path"] = path.string();
    return j.dump();
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Makes any missing parent folders first, then replaces any earlier content.
void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Sets both the access and modification times to the whole second given, with zero microseconds. A
// failing ASSERT here only returns from this helper.
void set_mtime(const fs::path& path, int64_t seconds) {
    struct timeval times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

// Returns -1 when stat fails, so a missing file can be told apart, and drops the nanoseconds.
int64_t mtime_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return st.st_mtim.tv_sec;
}

StoredItem add_item(CommandHarness& h, const std::string& file_name, const std::string& content, ItemKind kind,
                    bool trashed) {
    // Holds the library mutex for the whole add, so the file, the row and any move to the trash
    // happen without another command in between.
    std::lock_guard lock(h.state.library_mutex);
    Library& library = *h.state.library;
    Item item;
    item.id = new_ulid();
    // For "Report.TXT" the display name is "Report" and ext becomes "txt": the leading dot is
    // dropped and the letters are lowercased.
    item.display_name = fs::path(file_name).stem().string();
    item.file_name = file_name;
    std::string ext = fs::path(file_name).extension().string();
    item.ext = ext.empty() ? "" : ext.substr(1);
    for (auto& c : item.ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    item.kind = kind;
    item.size = static_cast<int64_t>(content.size());
    // The excerpt, and below the indexed body text, are only filled for kinds whose text body is
    // indexed.
    const bool text = indexes_text_body(kind, item.ext);
    if (text) item.excerpt = make_excerpt(content);
    item.imported_at = now_unix_seconds();
    // Fixed times keep results comparable across runs, and the file's mtime is set to match
    // modified_at.
    item.modified_at = 1700000000;
    item.created_at = 1700000000;

    fs::path file = *item_file_path(library.root, item.id, false, file_name);
    write_file(file, content);
    set_mtime(file, item.modified_at);
    // The content hash is the BLAKE3 hex of the content, and no tags are attached.
    Status st = insert_item_with_tags(library.db, item, blake3_hex(content), text ? content : "", {});
    EXPECT_TRUE(st.ok()) << st.error().message();
    if (trashed) {
        // Marks the row trashed inside a transaction, then moves the whole item folder (the file's
        // parent) to its trashed location. The grandparent of the target is created first so the
        // rename has a folder to land in.
        auto moved = with_transaction(library.db, [&](Connection& conn) {
            return set_items_trashed(conn, {item.id}, now_unix_seconds());
        });
        EXPECT_TRUE(moved.ok());
        fs::path to = *item_file_path(library.root, item.id, true, file_name);
        fs::create_directories(to.parent_path().parent_path());
        fs::rename(file.parent_path(), to.parent_path());
        file = to;
    }
    // Returns the id and the file's final path, which is the trashed one when trashed is set.
    return {item.id, file};
}

std::optional<Item> read_item(CommandHarness& h, const std::string& id) {
    auto r = with_library(h.state, [&](Library& library) {
        return with_connection(library.db, [&](Connection& conn) { return get_item(conn, id); });
    });
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::nullopt;
}

std::string content_hash_of(CommandHarness& h, const std::string& id) {
    auto r = with_library(h.state, [&](Library& library) {
        return with_connection(library.db, [&](Connection& conn) {
            return conn.query_one<std::string>("SELECT content_hash FROM items WHERE id = ?1",
                                               [](const Row& row) { return row.text(0); }, id);
        });
    });
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : std::string();
}

std::vector<std::string> fts_find(CommandHarness& h, const std::string& phrase) {
    auto r = with_library(h.state, [&](Library& library) {
        return with_connection(library.db, [&](Connection& conn) -> Result<std::vector<std::string>> {
            TAM_ASSIGN(Statement stmt, conn.prepare("SELECT m.item_id FROM items_fts f JOIN items_fts_map m "
                                                    "ON m.rowid = f.rowid WHERE items_fts MATCH ?1 ORDER BY 1"));
            // Wrapping the phrase in double quotes makes MATCH treat it as one phrase, and ORDER
            // BY 1 sorts the ids so the result order is stable.
            TAM_TRY(stmt.bind(1, "\"" + phrase + "\""));
            std::vector<std::string> ids;
            for (;;) {
                TAM_ASSIGN(bool has_row, stmt.step());
                if (!has_row) return ids;
                TAM_ASSIGN(std::string id, stmt.row().text(0));
                ids.push_back(std::move(id));
            }
        });
    });
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
    return r.ok() ? *r : std::vector<std::string>();
}

void exec_sql(CommandHarness& h, const std::string& sql) {
    auto r = with_library(h.state, [&](Library& library) {
        return with_connection(library.db, [&](Connection& conn) { return conn.execute(sql); });
    });
    ASSERT_TRUE(r.ok()) << r.error().message();
}

// The query must give a single integer in its first column, and -1 marks a failure.
int64_t count_rows(CommandHarness& h, const std::string& sql) {
    auto r = with_library(h.state, [&](Library& library) {
        return with_connection(library.db, [&](Connection& conn) {
            return conn.query_one<int64_t>(sql, [](const Row& row) { return row.i64(0); });
        });
    });
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : -1;
}

// Payloads come back in the order the host recorded them.
std::vector<Json> events_named(const RecordingHost& host, const std::string& name) {
    std::vector<Json> out;
    for (const auto& e : host.events())
        if (e.name == name) out.push_back(e.payload);
    return out;
}

// Runs ImageMagick's convert through the shell to draw a red-to-blue gradient of the given size.
// It reads the bytes, removes the temporary made.png and returns those bytes.
std::string make_png(const fs::path& dir, int width, int height) {
    fs::path file = dir / "made.png";
    std::string cmd = "convert -size " + std::to_string(width) + "x" + std::to_string(height) +
                      " gradient:red-blue '" + file.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::string bytes = slurp(file);
    fs::remove(file);
    return bytes;
}

}  // namespace tamsorel::testing
