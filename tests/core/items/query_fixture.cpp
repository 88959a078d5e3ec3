/*
 * Fixture for query tests: it builds, opens and installs a library the same way as the items
 * fixture, adds items built from specs within a single with_transaction call, and creates tags,
 * tags items and runs queries through the harness's commands as JSON, reading item ids back from
 * the replies in the order they come.
 */
#include "query_fixture.h"

#include "library/manifest.h"
#include "library/text_helpers.h"
#include "repository/database.h"
#include "repository/item_repository.h"
#include "util/ulid.h"

#include <fstream>

namespace tamsorel::testing {

void QueryTest::SetUp() {
    root = h.dir / "検索.tamsorel";
    for (const char* sub : {"files", "trash", "thumbs"}) std::filesystem::create_directories(root / sub);
    auto manifest = manifest_to_json(now_unix_seconds());
    ASSERT_TRUE(manifest.ok());
    std::ofstream(root / "tamsorel.json", std::ios::binary) << *manifest;
    auto lib = open_library(root);
    ASSERT_TRUE(lib.ok()) << lib.error().message();
    std::lock_guard lock(h.state.library_mutex);
    h.state.library = std::move(*lib);
}

namespace {

// The file name joins name and extension with a dot, or is the name alone when the extension is
// empty; the id is fresh unless the spec fixes one.
Item item_of(const QueryItemSpec& s) {
    Item item;
    item.id = s.id ? *s.id : new_ulid();
    item.display_name = s.name;
    item.file_name = s.ext.empty() ? s.name : s.name + "." + s.ext;
    item.ext = s.ext;
    item.kind = s.kind;
    item.size = s.size;
    item.excerpt = s.excerpt;
    item.width = s.width;
    item.height = s.height;
    item.latitude = s.latitude;
    item.longitude = s.longitude;
    item.trashed_at = s.trashed_at;
    item.imported_at = s.imported_at;
    item.modified_at = s.modified_at;
    item.created_at = s.created_at;
    return item;
}

}  // namespace

// items and specs line up by index, so each spec's body goes with its own item; the stored hash is
// derived from the id, so no two items share one, and a trashed_at is written by a separate update
// after the insert. The first failing statement stops the loop.
std::vector<Item> QueryTest::add_many(const std::vector<QueryItemSpec>& specs) {
    std::vector<Item> items;
    for (const auto& s : specs) items.push_back(item_of(s));
    auto st = with_transaction(library().db, [&](Connection& conn) -> Status {
        for (std::size_t i = 0; i < items.size(); ++i) {
            TAM_TRY(insert_item(conn, items[i], "hash-" + items[i].id, specs[i].body));
            if (items[i].trashed_at) {
                TAM_TRY(conn.execute("UPDATE items SET trashed_at = ?2 WHERE id = ?1", items[i].id,
                                     *items[i].trashed_at));
            }
        }
        return {};
    });
    EXPECT_TRUE(st.ok()) << st.error().message();
    return items;
}

// Returns the single item built from the spec; it is returned even when the insert failed.
Item QueryTest::add(const QueryItemSpec& spec) { return add_many({spec}).front(); }

// Creates the tag through the tag_create command and returns the id from its reply.
std::string QueryTest::add_tag(const std::string& name) {
    Json tag = h.ok("tag_create", Json{{"name", name}}.dump());
    return tag["id"].get<std::string>();
}

void QueryTest::tag(const std::string& item_id, const std::string& tag_id) {
    h.ok("items_add_tags", Json{{"itemIds", Json::array({item_id})}, {"tagIds", Json::array({tag_id})}}.dump());
}

Json QueryTest::query(const Json& args) { return h.ok("items_query", args.dump()); }

std::vector<std::string> QueryTest::ids_of(const Json& reply) {
    std::vector<std::string> out;
    for (const auto& item : reply["items"]) out.push_back(item["id"].get<std::string>());
    return out;
}

// Wraps the filter with a limit of 1000 and returns the matching ids in reply order.
std::vector<std::string> QueryTest::find(const Json& filter) {
    return ids_of(query(Json{{"filter", filter}, {"limit", 1000}}));
}

}  // namespace tamsorel::testing
