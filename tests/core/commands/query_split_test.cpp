// The query's page and count as the window asks for them (items_page, items_count) and as
// items_query gives them: the same items and total as the plain statements of the filter, in
// every sort order, whichever indexes the statements let SQLite use.

#include "open_library_test.h"

#include "repository/item_condition.h"
#include "services/item_filter.h"
#include "services/item_query.h"

#include <array>
#include <random>

namespace tamsorel::testing {
namespace {

class QuerySplitTest : public OpenLibraryTest {
protected:
    // The page and the count from the filter's statements in their plain text (every test as the
    // condition builder writes it by default), ordered by the sort's ORDER BY text.
    std::pair<std::vector<std::string>, int64_t> plain(const Json& filter_json, std::string_view order_by,
                                                       int64_t limit, int64_t offset) {
        const ItemFilter filter = *item_filter_from_value(filter_json);
        const SqlCondition cond = build_item_condition(filter);
        auto r = with_connection(library().db, [&](Connection& c) -> Result<std::pair<std::vector<std::string>, int64_t>> {
            TAM_ASSIGN(Statement page, c.prepare("SELECT id FROM items WHERE " + cond.text + " ORDER BY " +
                                                 std::string(order_by) + " LIMIT " + std::to_string(limit) +
                                                 " OFFSET " + std::to_string(offset)));
            TAM_TRY(bind_params(page, cond.params));
            TAM_ASSIGN(std::vector<std::string> ids, collect_rows<std::string>(page, [](const Row& row) { return row.text(0); }));
            TAM_ASSIGN(Statement count, c.prepare("SELECT COUNT(*) FROM items WHERE " + cond.text));
            TAM_TRY(bind_params(count, cond.params));
            TAM_ASSIGN(bool has_row, count.step());
            if (!has_row) return AppError::db("no count");
            TAM_ASSIGN(int64_t n, count.row().i64(0));
            return std::pair{ids, n};
        });
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message());
        return r.ok() ? *r : std::pair<std::vector<std::string>, int64_t>{};
    }
};

TEST_F(QuerySplitTest, PageAndCountMatchThePlainStatementsForEveryShapeAndSort) {
    // Names of a few letters so one- to three-letter texts match many or few items; times, sizes
    // and names repeat so ties are broken by id.
    std::mt19937 rng(7);
    const std::array<const char*, 6> words = {"alpha", "beta", "gamma", "delta", "abc", "ab"};
    std::vector<ItemSpec> specs;
    for (int i = 0; i < 600; ++i) {
        ItemSpec s;
        const std::string name = std::string(words[rng() % words.size()]) + (rng() % 3 ? "" : " x");
        const int k = static_cast<int>(rng() % 4);
        // The kind is chosen apart from the extension: images and documents named .bin too.
        s.kind = k == 0 ? ItemKind::Note : k == 1 ? ItemKind::Image : k == 2 ? ItemKind::Document : ItemKind::Other;
        s.file_name = name + (k == 0 ? ".md" : ".bin");
        s.size = 100 + static_cast<int64_t>(rng() % 20);
        s.imported_at = 1'700'000'000 + static_cast<int64_t>(rng() % 300);
        s.modified_at = 1'700'000'000 + static_cast<int64_t>(rng() % 300);
        s.created_at = 1'700'000'000 + static_cast<int64_t>(rng() % 300);
        if (rng() % 5 == 0) s.trashed_at = 1'800'000'000;
        if (rng() % 4 == 0) {
            s.latitude = 35.0;
            s.longitude = 139.0;
        }
        if (k == 0) s.body = rng() % 2 ? "meeting notes" : "gammaray";
        specs.push_back(s);
    }
    const std::vector<Item> items = add_items(library(), specs);
    const std::string t1 = create_tag("one"), t2 = create_tag("two");
    std::vector<std::string> some_ids;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i % 3 == 0) add_tags({items[i].id}, {t1});
        if (i % 5 == 0) add_tags({items[i].id}, {t2});
        if (i % 7 == 0) some_ids.push_back(items[i].id);
    }

    const std::vector<Json> filters = {
        Json::object(),
        {{"text", "a"}},
        {{"text", "ab"}},
        {{"text", "abc"}},
        {{"text", "eet"}},                       // only in note bodies
        {{"text", "zzz"}},                       // nothing
        {{"kinds", {"note"}}},
        {{"kinds", {"image", "other"}}, {"text", "b"}},
        {{"kinds", {"note"}}, {"text", "amm"}},
        {{"inTrash", true}},
        {{"inTrash", true}, {"text", "ta"}, {"kinds", {"document"}}},
        {{"tagIds", {t1, t2}}, {"tagMode", "and"}},
        {{"tagIds", {t1, t2}}, {"tagMode", "or"}, {"text", "a"}},
        {{"untaggedOnly", true}},
        {{"hasLocation", true}},
        {{"modifiedFrom", 1'700'000'050}, {"modifiedTo", 1'700'000'150}},
        {{"createdFrom", 1'700'000'100}, {"createdTo", 1'700'000'200}, {"kinds", {"image"}}},
        {{"ids", some_ids}, {"text", "ta"}},
        // Parts of many sizes beside the sections, so the pages take each of their plans: a walk
        // along the order, or one part read first and sorted.
        {{"untaggedOnly", true}, {"createdFrom", 1'700'000'100}, {"createdTo", 1'700'000'200}},
        {{"untaggedOnly", true}, {"createdFrom", 1'700'000'100}, {"createdTo", 1'700'000'110}},
        {{"untaggedOnly", true}, {"text", "ab"}},
        {{"untaggedOnly", true}, {"text", "amm"}},
        {{"untaggedOnly", true}, {"kinds", {"image"}}, {"modifiedFrom", 1'700'000'150}},
        {{"createdFrom", 1'700'000'040}, {"createdTo", 1'700'000'060}},
        {{"createdTo", 1'700'000'250}},
        {{"modifiedFrom", 1'700'000'290}},
        {{"modifiedFrom", 1'700'000'010}, {"createdTo", 1'700'000'280}, {"kinds", {"note", "document"}}},
        {{"tagIds", {t2}}, {"createdFrom", 1'700'000'100}, {"createdTo", 1'700'000'200}},
        {{"tagIds", {t1}}, {"kinds", {"other"}}},
        {{"inTrash", true}, {"createdFrom", 1'700'000'100}, {"createdTo", 1'700'000'200}},
        {{"inTrash", true}, {"untaggedOnly", true}},
        {{"inTrash", true}, {"tagIds", {t1}}, {"modifiedTo", 1'700'000'200}},
        {{"ids", some_ids}},
        {{"ids", some_ids}, {"untaggedOnly", true}, {"modifiedFrom", 1'700'000'100}},
    };
    const std::array<std::pair<const char*, const char*>, 10> sorts = {{
        {"importedDesc", "imported_at DESC, id DESC"},
        {"importedAsc", "imported_at ASC, id ASC"},
        {"modifiedDesc", "modified_at DESC, id DESC"},
        {"modifiedAsc", "modified_at ASC, id ASC"},
        {"createdDesc", "created_at DESC, id DESC"},
        {"createdAsc", "created_at ASC, id ASC"},
        {"nameAsc", "display_name COLLATE NOCASE ASC, id ASC"},
        {"nameDesc", "display_name COLLATE NOCASE DESC, id DESC"},
        {"sizeDesc", "size DESC, id DESC"},
        {"sizeAsc", "size ASC, id ASC"},
    }};
    for (const auto& filter : filters) {
        const Json count = h.ok("items_count", Json{{"filter", filter}}.dump());
        for (const auto& [sort, order_by] : sorts) {
            for (const int64_t offset : {0, 90}) {
                SCOPED_TRACE(filter.dump() + " " + sort + " offset " + std::to_string(offset));
                const Json args = {{"filter", filter}, {"sort", sort}, {"limit", 100}, {"offset", offset}};
                const auto [ids, total] = plain(filter, order_by, 100, offset);
                const Json full = query(args);
                EXPECT_EQ(ids_of(full), ids);
                EXPECT_EQ(full["total"], total);
                const Json page = h.ok("items_page", args.dump());
                const Json expected_page = {{"items", full["items"]}};  // the same views, and nothing else
                EXPECT_EQ(page, expected_page);
                EXPECT_EQ(count, total);
            }
        }
    }

    // A count or page told to stop gives nothing (and no error); one that is not told gives its result.
    const ItemFilter text_a = *item_filter_from_value(Json{{"text", "a"}});
    auto stopped = count_query_items(library(), text_a, [] { return true; });
    ASSERT_TRUE(stopped.ok());
    EXPECT_FALSE(stopped->has_value());
    auto stopped_page = query_item_page(library(), text_a, SortKey::NameAsc, 100, 0, [] { return true; });
    ASSERT_TRUE(stopped_page.ok());
    EXPECT_FALSE(stopped_page->has_value());
    auto read_page = query_item_page(library(), text_a, SortKey::NameAsc, 100, 0, [] { return false; });
    ASSERT_TRUE(read_page.ok() && read_page->has_value());
    EXPECT_EQ((*read_page)->size(), 100u);
    auto counted = count_query_items(library(), text_a, [] { return false; });
    ASSERT_TRUE(counted.ok() && counted->has_value());
    EXPECT_EQ(**counted, plain(Json{{"text", "a"}}, "id", 1, 0).second);
}

TEST_F(QuerySplitTest, PageAndCountReadTheirArgumentsAsTheQueryDoes) {
    EXPECT_FALSE(h.call("items_page", "{}").ok);
    EXPECT_FALSE(h.call("items_count", "{}").ok);
    EXPECT_FALSE(h.call("items_page", R"({"filter":{},"sort":"NameAsc"})").ok);
    for (int i = 0; i < 5; ++i) {
        add_item(library(), {.file_name = "n" + std::to_string(i) + ".txt", .imported_at = 1'700'000'000 + i});
    }
    EXPECT_EQ(ids_of(h.ok("items_page", R"({"filter":{},"limit":0,"offset":-3})")).size(), 1u);
    EXPECT_EQ(ids_of(h.ok("items_page", R"({"filter":{},"offset":4})")).size(), 1u);
    EXPECT_EQ(h.ok("items_count", R"({"filter":{"text":"n"}})"), 5);
    EXPECT_EQ(h.ok("items_count", R"({"filter":{"ids":[]}})"), 0);
}

}  // namespace
}  // namespace tamsorel::testing
