/*
 * Implements the ItemsTest helpers, each a thin wrapper that passes the fixture's open library to
 * the shared library-builder and repository functions, so tests can add, read, search and query
 * items without going through the import.
 */
#include "items_fixture.h"

#include "library/text_helpers.h"
#include "repository/item_repository.h"

namespace tamsorel::testing {

// Stamps the imported, modified and created times with one reading of the clock, so all three are
// equal on the new item.
Item ItemsTest::add_item(const std::string& file_name, const std::string& content, std::optional<ItemKind> kind) {
    const int64_t now = now_unix_seconds();
    ItemSpec spec;
    spec.file_name = file_name;
    spec.content = content;
    spec.kind = kind;
    spec.imported_at = spec.modified_at = spec.created_at = now;
    return testing::add_item(library(), spec);
}

// Records a non-fatal failure when the read fails or finds no row, and then returns a default Item
// so the test can go on.
Item ItemsTest::item(const std::string& id) {
    auto found = with_connection(library().db, [&](Connection& c) { return get_item(c, id); });
    EXPECT_TRUE(found.ok() && found->has_value()) << "no item " << id;
    return found.ok() && found->has_value() ? **found : Item{};
}

// A failed read counts as a test failure; a missing row just returns false.
bool ItemsTest::item_exists(const std::string& id) {
    auto found = with_connection(library().db, [&](Connection& c) { return get_item(c, id); });
    EXPECT_TRUE(found.ok());
    return found.ok() && found->has_value();
}

std::vector<std::string> ItemsTest::fts_find(const std::string& text) { return testing::fts_find(library(), text); }

void ItemsTest::sql(const std::string& statement, const std::vector<std::string>& params) {
    run_sql(library(), statement, params);
}

int64_t ItemsTest::count(const std::string& query, const std::vector<std::string>& params) {
    return count_rows(library(), query, params);
}

}  // namespace tamsorel::testing
