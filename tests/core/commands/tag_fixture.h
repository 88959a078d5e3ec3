#pragma once
// A library installed into a command harness, with items inserted directly, for the tag, tag
// group and smart filter tests.

#include "library/library.h"
#include "library_builder.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamsorel::testing {

class TagsTest : public ::testing::Test {
protected:
    void SetUp() override;

    Library& library() { return *h.state.library; }

    // Inserts an item row (and its full-text row); `trashed` puts it in the trash.
    std::string add_item(const std::string& name, bool trashed = false);
    std::vector<std::string> add_items(int n);

    Json ok(const std::string& name, const Json& args = Json::object()) { return h.ok(name, args.dump()); }
    Json err(const std::string& name, const Json& args = Json::object()) { return h.err(name, args.dump()); }
    // The message of a failed call, after checking its code.
    std::string refused(const std::string& name, const Json& args, const std::string& code = "invalid_input");

    std::string create_tag(const std::string& name) { return ok("tag_create", {{"name", name}})["id"]; }
    void add_tags(const std::vector<std::string>& items, const std::vector<std::string>& tags) {
        ok("items_add_tags", {{"itemIds", items}, {"tagIds", tags}});
    }
    // The tags_list entry of a tag (null when it is not listed).
    Json listed_tag(const std::string& id);

    int64_t count(const std::string& sql, const std::vector<std::string>& params = {});
    void sql(const std::string& statement, const std::vector<std::string>& params = {});

    void close_library();

    CommandHarness h;
    std::filesystem::path root;
};

}  // namespace tamsorel::testing
