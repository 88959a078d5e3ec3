#pragma once
// A library on a temporary folder, opened and installed into a command harness, with a quick
// way to add items (a stored file plus its row) without going through the import.

#include "library/library.h"
#include "library_builder.h"
#include "repository/item.h"
#include "open_library_test.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamsorel::testing {

class ItemsTest : public OpenLibraryTest {
protected:
    Item add_item(const std::string& file_name, const std::string& content = "data",
                  std::optional<ItemKind> kind = std::nullopt);
    Item item(const std::string& id);
    bool item_exists(const std::string& id);
    std::vector<std::string> fts_find(const std::string& text);
    void sql(const std::string& statement, const std::vector<std::string>& params = {});
    int64_t count(const std::string& query, const std::vector<std::string>& params = {});
};

}  // namespace tamsorel::testing
