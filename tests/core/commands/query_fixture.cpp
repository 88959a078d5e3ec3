/*
 * Turns the compact query specs into the library builder's item specs and inserts them all in one
 * add_items call, returning the inserted rows.
 */
#include "query_fixture.h"

namespace tamsorel::testing {

namespace {

ItemSpec spec_of(const QueryItemSpec& s) {
    ItemSpec spec;
    spec.id = s.id;
    spec.display_name = s.name;
    // An empty extension keeps the bare name: "notes" with ext "" is stored as "notes", while the
    // default "txt" gives "notes.txt".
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

// Assumes add_items returns one row per spec in order, so front() is this spec's row.
Item QueryTest::add(const QueryItemSpec& spec) { return add_many({spec}).front(); }

}  // namespace tamsorel::testing
