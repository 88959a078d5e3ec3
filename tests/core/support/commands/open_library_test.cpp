/*
 * Helpers of the command-test fixture. Each one sends a command through the harness and picks the
 * needed part of the reply, with gtest expectations checking the outcome.
 */
#include "open_library_test.h"

namespace tamsorel::testing {

// The library folder name is non-ASCII, so every command test runs with such a root path.
void OpenLibraryTest::SetUp() { root = install_test_library(h, "テスト.tamsorel"); }

std::string OpenLibraryTest::refused(const std::string& name, const Json& args, const std::string& code) {
    Json e = err(name, args);
    EXPECT_EQ(e["code"], code) << name << " " << args.dump();
    // A reply without "message" yields an empty string.
    return e.value("message", "");
}

std::string OpenLibraryTest::create_tag(const std::string& name) {
    return ok("tag_create", {{"name", name}})["id"].get<std::string>();
}

void OpenLibraryTest::add_tags(const std::vector<std::string>& item_ids, const std::vector<std::string>& tag_ids) {
    ok("items_add_tags", {{"itemIds", item_ids}, {"tagIds", tag_ids}});
}

Json OpenLibraryTest::listed_tag(const std::string& id) {
    // This is a linear search of the full tags_list reply, which runs once per call.
    for (const auto& t : ok("tags_list")) {
        if (t["id"] == id) return t;
    }
    return nullptr;
}

std::vector<std::string> OpenLibraryTest::ids_of(const Json& reply) {
    std::vector<std::string> out;
    for (const auto& item : reply["items"]) out.push_back(item["id"].get<std::string>());
    return out;
}

std::vector<std::string> OpenLibraryTest::find(const Json& filter) {
    // Only the first 1000 matches are returned; any further matches are cut off.
    return ids_of(query(Json{{"filter", filter}, {"limit", 1000}}));
}

}  // namespace tamsorel::testing
