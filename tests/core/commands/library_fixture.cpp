#include "library_fixture.h"

#include "library/paths.h"
#include "library/text_helpers.h"
#include "repository/item_repository.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>

namespace tamsorel::testing {
namespace fs = std::filesystem;

std::string path_args(const fs::path& path) {
    Json j = Json::object();
    j["path"] = path.string();
    return j.dump();
}

void set_mtime(const fs::path& path, int64_t seconds) {
    struct timeval times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

StoredItem add_item(CommandHarness& h, const std::string& file_name, const std::string& content, ItemKind kind,
                    bool trashed) {
    std::lock_guard lock(h.state.library_mutex);
    Library& library = *h.state.library;
    ItemSpec spec;
    spec.file_name = file_name;
    spec.content = content;
    spec.kind = kind;
    spec.imported_at = now_unix_seconds();
    if (trashed) spec.trashed_at = now_unix_seconds();
    const Item item = testing::add_item(library, spec);
    return {item.id, *item_file_path(library.root, item.id, trashed, file_name)};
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
    std::lock_guard lock(h.state.library_mutex);
    return testing::fts_find(*h.state.library, phrase);
}

void exec_sql(CommandHarness& h, const std::string& sql) {
    std::lock_guard lock(h.state.library_mutex);
    run_sql(*h.state.library, sql);
}

int64_t count_rows(CommandHarness& h, const std::string& sql) {
    std::lock_guard lock(h.state.library_mutex);
    return count_rows(*h.state.library, sql);
}

std::vector<Json> events_named(const RecordingHost& host, const std::string& name) {
    std::vector<Json> out;
    for (const auto& e : host.events())
        if (e.name == name) out.push_back(e.payload);
    return out;
}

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
