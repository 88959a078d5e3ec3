/*
 * Helpers for the TagsTest fixture, each a thin wrapper over the free builder and SQL functions,
 * called on the fixture's open library(). The item makers return only the new ids, so the tests
 * can pass them on to the tag commands.
 */
#include "tag_fixture.h"

namespace tamsorel::testing {

// Makes n items named "item 0.txt", "item 1.txt", ... in one add_items call and gives their ids in
// that same order.
std::vector<std::string> TagsTest::add_items(int n) {
    std::vector<ItemSpec> specs(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) specs[static_cast<std::size_t>(i)].file_name = "item " + std::to_string(i) + ".txt";
    std::vector<std::string> ids;
    // The testing:: prefix reaches the free add_items; without it the call would resolve to this
    // member.
    for (const auto& item : testing::add_items(library(), specs)) ids.push_back(item.id);
    return ids;
}

std::string TagsTest::add_item(const std::string& name, bool trashed) {
    ItemSpec spec;
    spec.file_name = name + ".txt";
    spec.display_name = name;
    // Any non-null trashed_at puts the item in the trash.
    if (trashed) spec.trashed_at = 1;
    return testing::add_item(library(), spec).id;
}

// Forwards to count_rows on the open library; the params bind to ?1, ?2, ... in order.
int64_t TagsTest::count(const std::string& query, const std::vector<std::string>& params) {
    return count_rows(library(), query, params);
}

void TagsTest::sql(const std::string& statement, const std::vector<std::string>& params) {
    run_sql(library(), statement, params);
}

}  // namespace tamsorel::testing
