#include "repository/sql_lists.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tamsorel {
namespace {

TEST(SqlLists, PlaceholdersAndJsonArrays) {
    EXPECT_EQ(placeholders(0), "");
    EXPECT_EQ(placeholders(3), "?,?,?");
    // Plain ids are written as they are, anything else as the JSON library writes it.
    for (const std::vector<std::string>& list : std::vector<std::vector<std::string>>{
             {}, {"01ab", ""}, {"a\"b", "c\\d", "tab\t", std::string("nul\0", 4)}, {"写真", "\xff\xfe", "\x7f"}}) {
        EXPECT_EQ(json_list(list), nlohmann::json(list).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
}

}  // namespace
}  // namespace tamsorel
