#pragma once
// A library on a temporary folder, opened and installed into a command harness, with a quick
// way to add items (a stored file plus its row) without going through the import.

#include "library/library.h"
#include "library_builder.h"
#include "repository/item.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamsorel::testing {

class ItemsTest : public ::testing::Test {
protected:
    void SetUp() override;

    Library& library();

    // Stores `content` as files/<new id>/<file_name> and inserts its row (kind from the
    // extension unless given; text items get their content as full-text body).
    Item add_item(const std::string& file_name, const std::string& content = "data",
                  std::optional<ItemKind> kind = std::nullopt);

    // The item as the database has it now (fails the test when it is gone).
    Item item(const std::string& id);
    bool item_exists(const std::string& id);

    // root/"files"/id, root/"trash"/id and root/"thumbs"/"<id>.webp".
    std::filesystem::path files_dir(const std::string& id) const { return root / "files" / id; }
    std::filesystem::path trash_dir(const std::string& id) const { return root / "trash" / id; }
    std::filesystem::path thumb(const std::string& id) const { return root / "thumbs" / (id + ".webp"); }

    // Ids of the items whose full-text row matches the quoted phrase `text`.
    std::vector<std::string> fts_find(const std::string& text);
    // Runs one SQL statement with text parameters.
    void sql(const std::string& statement, const std::vector<std::string>& params = {});
    int64_t count(const std::string& query, const std::vector<std::string>& params = {});

    // Calls a command with a JSON argument object.
    Json ok(const std::string& name, const Json& args = Json::object()) { return h.ok(name, args.dump()); }
    Json err(const std::string& name, const Json& args = Json::object()) { return h.err(name, args.dump()); }

    void close_library();

    CommandHarness h;
    std::filesystem::path root;
};

// File helpers (read_file, write_file and mtime_of: library_builder.h).
bool entry_exists(const std::filesystem::path& path);  // links not followed

}  // namespace tamsorel::testing
