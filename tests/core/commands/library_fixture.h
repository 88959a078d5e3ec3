#pragma once
// Helpers of the library command tests: stored items put in through the repository, files
// changed behind the program's back, and full-text lookups.

#include "library_builder.h"
#include "command_harness.h"
#include "shell_tools.h"

#include "repository/item.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamsorel::testing {

// Reads a whole file; "" when it cannot be read.
inline std::string slurp(const std::filesystem::path& path) { return read_file(path); }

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

// Ids of the items whose full-text row matches the phrase.
std::vector<std::string> fts_find(CommandHarness& h, const std::string& phrase);
// Runs one statement on the open library's database.
void exec_sql(CommandHarness& h, const std::string& sql);
int64_t count_rows(CommandHarness& h, const std::string& sql);


}  // namespace tamsorel::testing
