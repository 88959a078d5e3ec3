#pragma once
// A small library for the item-query tests: rows inserted directly with chosen times, sizes,
// positions and bodies, so each test can pin down exactly what a filter or sort must give.

#include "library/library.h"
#include "library_builder.h"
#include "repository/item.h"
#include "open_library_test.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamsorel::testing {

struct QueryItemSpec {
    std::string name = {};                 // display name; the file name is name + "." + ext
    std::string ext = "txt";
    ItemKind kind = ItemKind::Document;
    int64_t size = 100;
    int64_t imported_at = 1'700'000'000;
    int64_t modified_at = 1'700'000'000;
    int64_t created_at = 1'700'000'000;
    std::optional<double> latitude = std::nullopt;
    std::optional<double> longitude = std::nullopt;
    std::optional<int64_t> trashed_at = std::nullopt;
    std::optional<std::string> excerpt = std::nullopt;
    std::optional<int64_t> width = std::nullopt;
    std::optional<int64_t> height = std::nullopt;
    std::string body = {};                 // full-text body
    std::optional<std::string> id = std::nullopt;    // default: a new id
};

class QueryTest : public OpenLibraryTest {
protected:
    Item add(const QueryItemSpec& spec);
    std::vector<Item> add_many(const std::vector<QueryItemSpec>& specs);
    std::string add_tag(const std::string& name) { return create_tag(name); }
    void tag(const std::string& item_id, const std::string& tag_id) { add_tags({item_id}, {tag_id}); }
};

}  // namespace tamsorel::testing
