#include "query_fixture.h"

namespace tamsorel::testing {

void QueryTest::SetUp() { root = install_test_library(h, "検索.tamsorel"); }

namespace {

ItemSpec spec_of(const QueryItemSpec& s) {
    ItemSpec spec;
    spec.id = s.id;
    spec.display_name = s.name;
    spec.file_name = s.ext.empty() ? s.name : s.name + "." + s.ext;
    spec.ext = s.ext;
    spec.kind = s.kind;
    spec.size = s.size;
    spec.body = s.body;
    spec.excerpt = s.excerpt;
    spec.width = s.width;
    spec.height = s.height;
    spec.latitude = s.latitude;
    spec.longitude = s.longitude;
    spec.trashed_at = s.trashed_at;
    spec.imported_at = s.imported_at;
    spec.modified_at = s.modified_at;
    spec.created_at = s.created_at;
    return spec;
}

}  // namespace

std::vector<Item> QueryTest::add_many(const std::vector<QueryItemSpec>& specs) {
    std::vector<ItemSpec> built;
    built.reserve(specs.size());
    for (const auto& s : specs) built.push_back(spec_of(s));
    return add_items(library(), built);
}

Item QueryTest::add(const QueryItemSpec& spec) { return add_many({spec}).front(); }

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

std::vector<std::string> QueryTest::find(const Json& filter) {
    return ids_of(query(Json{{"filter", filter}, {"limit", 1000}}));
}

}  // namespace tamsorel::testing
