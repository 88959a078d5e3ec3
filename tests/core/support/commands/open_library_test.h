#pragma once
// The fixture of the command tests: one new library installed as the open library of a command
// harness. Items go in with the library builder (add_item(library(), {...})); tags and queries
// go through the commands, as the window sends them.

#include "library/library.h"

#include "command_harness.h"
#include "content_builder.h"
#include "library_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tamsorel::testing {

class OpenLibraryTest : public ::testing::Test {
protected:
    void SetUp() override;

    Library& library() { return h.library(); }
    void close_library() { h.close_library(); }

    // Calls a command with a JSON argument object.
    Json ok(const std::string& name, const Json& args = Json::object()) { return h.ok(name, args.dump()); }
    Json err(const std::string& name, const Json& args = Json::object()) { return h.err(name, args.dump()); }
    // The message of a failed call, after checking its code.
    std::string refused(const std::string& name, const Json& args, const std::string& code = "invalid_input");

    // root/"files"/id, root/"trash"/id and root/"thumbs"/"<id>.webp".
    std::filesystem::path files_dir(const std::string& id) const { return root / "files" / id; }
    std::filesystem::path trash_dir(const std::string& id) const { return root / "trash" / id; }
    std::filesystem::path thumb(const std::string& id) const { return root / "thumbs" / (id + ".webp"); }

    // A tag made with tag_create (its id), and tags given with items_add_tags.
    std::string create_tag(const std::string& name);
    void add_tags(const std::vector<std::string>& item_ids, const std::vector<std::string>& tag_ids);
    // The tags_list entry of a tag (null when it is not listed).
    Json listed_tag(const std::string& id);

    // items_query with the given arguments; the reply object.
    Json query(const Json& args) { return ok("items_query", args); }
    // The ids of a reply's items, in order.
    static std::vector<std::string> ids_of(const Json& reply);
    // The ids of the items matching `filter` (default sort, limit 1000).
    std::vector<std::string> find(const Json& filter);

    CommandHarness h;
    std::filesystem::path root;
};

}  // namespace tamsorel::testing
