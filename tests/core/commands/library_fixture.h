#pragma once
// Helpers of the library command tests: stored items put in through the repository, files
// changed behind the program's back, and full-text lookups.

#include "library_builder.h"
#include "test_support.h"

#include "repository/item.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamsorel::testing {

// JSON text of {"path": path}.
std::string path_args(const std::filesystem::path& path);

// Reads a whole file; "" when it cannot be read.
inline std::string slurp(const std::filesystem::path& path) { return read_file(path); }
void set_mtime(const std::filesystem::path& path, int64_t seconds);

struct StoredItem {
    std::string id;
    std::filesystem::path file;  // the stored file
};

// Puts one item into the open library as an import would: the file under files/<id>/ with its
// modification time equal to the row's, the row with its hash, size and (for text) excerpt and
// full-text body. `trashed` puts it under trash/ with a trashed_at.
StoredItem add_item(CommandHarness& h, const std::string& file_name, const std::string& content, ItemKind kind,
                    bool trashed = false);

// The item's row as the repository reads it (nullopt when there is none).
std::optional<Item> read_item(CommandHarness& h, const std::string& id);
std::string content_hash_of(CommandHarness& h, const std::string& id);

// Ids of the items whose full-text row matches the phrase.
std::vector<std::string> fts_find(CommandHarness& h, const std::string& phrase);
// Runs one statement on the open library's database.
void exec_sql(CommandHarness& h, const std::string& sql);
int64_t count_rows(CommandHarness& h, const std::string& sql);

// Events with this name, in the order they were sent.
std::vector<Json> events_named(const RecordingHost& host, const std::string& name);

// A small PNG made with ImageMagick.
std::string make_png(const std::filesystem::path& dir, int width = 16, int height = 12);

}  // namespace tamsorel::testing
