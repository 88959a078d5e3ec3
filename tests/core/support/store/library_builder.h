#pragma once
// The one way the core tests build libraries: a new library made by create_library, then items
// (a row, and a stored file when the test gives its content) put straight in, without going
// through the import. Also the few looks into the database that tests share. Tags and notes made
// by the core's own rules: content_builder.h.

#include "library/library.h"
#include "repository/item.h"
#include "temp_dir.h"
#include "test_files.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsorel::testing {

// A new library at `root` (create_library); nullptr, with a failed test, when it cannot be made.
std::unique_ptr<Library> create_test_library(const std::filesystem::path& root);

// One item as a test wants it. Without `content` only the row is made (with `size` and `body`);
// with it the content is stored as files/<id>/<file_name> (trash/<id>/ when trashed) with its
// modification time set to `modified_at`, and the size, content hash, excerpt and full-text
// body of a text item follow from it.
struct ItemSpec {
    std::string file_name = "item.txt";
    std::optional<std::string> display_name{};  // default: the file name without its extension
    std::optional<std::string> ext{};           // default: the file name's extension in lower case
    std::optional<ItemKind> kind{};             // default: from the extension
    std::optional<std::string> content{};
    int64_t size = 100;
    std::string body{};
    std::optional<std::string> excerpt{};
    std::optional<int64_t> width{};
    std::optional<int64_t> height{};
    std::optional<double> latitude{};
    std::optional<double> longitude{};
    std::optional<int64_t> trashed_at{};
    int64_t imported_at = 1'700'000'000;
    int64_t modified_at = 1'700'000'000;
    int64_t created_at = 1'700'000'000;
    std::optional<std::string> id{};  // default: a new id
    std::vector<std::string> tag_ids{};
};

// Puts the items in, all in one transaction, and returns their rows as inserted.
std::vector<Item> add_items(Library& library, const std::vector<ItemSpec>& specs);
Item add_item(Library& library, const ItemSpec& spec);

// Where an item's stored file is (under files/ or, when trashed, trash/).
std::filesystem::path stored_path(const Library& library, const Item& item);

// The item's row as the repository reads it now (nullopt when there is none), and its content hash.
std::optional<Item> find_item(Library& library, std::string_view id);
std::string content_hash_of(Library& library, std::string_view id);

// One number from a query with text parameters (-1, with a failed test, on an error; 0 when it
// gives no row), and SQL run for a test's own set-up or damage: one statement with its text
// parameters, or without parameters a script of any number of statements.
int64_t count_rows(Library& library, std::string_view query, const std::vector<std::string>& params = {});
void run_sql(Library& library, std::string_view statement, const std::vector<std::string>& params = {});

// Ids of the items whose full-text row matches `text` as one phrase, in id order.
std::vector<std::string> fts_find(Library& library, std::string_view text);

}  // namespace tamsorel::testing
