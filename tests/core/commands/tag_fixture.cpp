#include "tag_fixture.h"

namespace tamsorel::testing {

void TagsTest::SetUp() { root = install_test_library(h, "タグ.tamsorel"); }

std::vector<std::string> TagsTest::add_items(int n) {
    std::vector<ItemSpec> specs(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) specs[static_cast<std::size_t>(i)].file_name = "item " + std::to_string(i) + ".txt";
    std::vector<std::string> ids;
    for (const auto& item : testing::add_items(library(), specs)) ids.push_back(item.id);
    return ids;
}

std::string TagsTest::add_item(const std::string& name, bool trashed) {
    ItemSpec spec;
    spec.file_name = name + ".txt";
    spec.display_name = name;
    if (trashed) spec.trashed_at = 1;
    return testing::add_item(library(), spec).id;
}

std::string TagsTest::refused(const std::string& name, const Json& args, const std::string& code) {
    Json e = err(name, args);
    EXPECT_EQ(e["code"], code) << name << " " << args.dump();
    return e.value("message", "");
}

Json TagsTest::listed_tag(const std::string& id) {
    for (const auto& t : ok("tags_list")) {
        if (t["id"] == id) return t;
    }
    return nullptr;
}

int64_t TagsTest::count(const std::string& query, const std::vector<std::string>& params) {
    return count_rows(library(), query, params);
}

void TagsTest::sql(const std::string& statement, const std::vector<std::string>& params) {
    run_sql(library(), statement, params);
}

void TagsTest::close_library() {
    std::lock_guard lock(h.state.library_mutex);
    h.state.library.reset();
}

}  // namespace tamsorel::testing
