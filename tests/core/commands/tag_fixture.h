#pragma once
// A library installed into a command harness, with items inserted directly, for the tag, tag
// group and smart filter tests.

#include "library/library.h"
#include "library_builder.h"
#include "open_library_test.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamsorel::testing {

class TagsTest : public OpenLibraryTest {
protected:
    std::string add_item(const std::string& name, bool trashed = false);
    std::vector<std::string> add_items(int n);
    int64_t count(const std::string& sql, const std::vector<std::string>& params = {});
    void sql(const std::string& statement, const std::vector<std::string>& params = {});
};

}  // namespace tamsorel::testing
