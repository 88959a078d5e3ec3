// Smart filters: names, the stored query text, and the list order.

#include "service_test.h"

#include "services/smart_filter_service.h"

#include <string>
#include <vector>

namespace tamsorel::testing {
namespace {

class SmartFilterServiceTest : public ServiceTest {
protected:
    SmartFilter create(std::string_view name, std::string_view query) {
        return ok_value(create_smart_filter(library(), name, query));
    }
    std::vector<std::string> listed_names() {
        std::vector<std::string> names;
        // Names are kept in the order smart_filters returns, so tests can check the list order.
        for (const auto& f : ok_value(smart_filters(library()))) names.push_back(f.name);
        return names;
    }
};

TEST_F(SmartFilterServiceTest, CreateStoresTheQueryExactlyAsSent) {
    EXPECT_TRUE(ok_value(smart_filters(library())).empty());
    // The query has leading blanks, a trailing newline and an unknown key, yet must be stored byte
    // for byte. The name loses its surrounding full-width and ASCII spaces.
    const std::string query = "  {\"text\":\"会議\", \"unknown\": [1, {\"x\": null}]}\n";
    const SmartFilter created = create("\u3000 会議 ", query);
    EXPECT_EQ(created.name, "会議");
    EXPECT_EQ(created.query, query);
    EXPECT_EQ(created.sort_order, 0);
    EXPECT_EQ(ok_value(smart_filters(library())), std::vector<SmartFilter>{created});

    // An empty object and a JSON array are accepted and stored unchanged too. The "q " prefix
    // keeps each name distinct.
    for (const std::string q : {"{}", R"([null,[],"or",false,["image"]])"}) {
        EXPECT_EQ(create("q " + q, q).query, q);
    }
}

TEST_F(SmartFilterServiceTest, ChecksComeInOrderNameQueryDuplicate) {
    create("Photos", "{}");

    // A blank name is refused before the query is looked at.
    EXPECT_EQ(refused(create_smart_filter(library(), "\u3000", "not json")), "スマートフィルタ名を入力してください");
    // A bad query is refused before the name is looked up.
    const std::string prefix = "フィルタ条件が不正です: ";
    // These include text that is not JSON and JSON that the filter reader refuses: a repeated key,
    // tagMode xor, a kinds list with photo, null and [1]. Each message starts with the fixed
    // prefix, adds detail, and gives a position with " at line ".
    for (const char* bad : {"", "   ", "{} x", R"({"text":"a","text":"b"})", R"({"tagMode":"xor"})", "null",
                            R"({"kinds":["photo"]})", "[1]"}) {
        // PHOTOS would clash with Photos, so a bad query must be reported before the duplicate
        // lookup runs.
        const std::string message = refused(create_smart_filter(library(), "PHOTOS", bad));
        EXPECT_EQ(message.rfind(prefix, 0), 0u) << bad << " -> " << message;
        EXPECT_GT(message.size(), prefix.size()) << bad;
        EXPECT_NE(message.find(" at line "), std::string::npos) << bad << " -> " << message;
    }
    // The duplicate check trims the name and ignores ASCII case, and the message quotes the
    // trimmed new name.
    EXPECT_EQ(refused(create_smart_filter(library(), " PHOTOS ", "{}")), "同名のスマートフィルタがあります: PHOTOS");
    // Full-width letters are other letters.
    create("ＰＨＯＴＯＳ", "{}");
    // Two rows: Photos and its full-width spelling.
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM smart_filters"), 2);
}

TEST_F(SmartFilterServiceTest, RenameAndDelete) {
    const auto a = create("Alpha", "{}").id;
    const auto b = create("Beta", "[]").id;

    // Renaming to its own name, even in another case, is no duplicate.
    expect_ok(rename_smart_filter(library(), a, "Alpha"));
    expect_ok(rename_smart_filter(library(), a, " ALPHA "));  // its own name in another case
    EXPECT_EQ(refused(rename_smart_filter(library(), a, "beta")), "同名のスマートフィルタがあります: beta");
    EXPECT_EQ(refused(rename_smart_filter(library(), a, " ")), "スマートフィルタ名を入力してください");
    // An unknown id is no error for either rename or delete, and nothing changes; the list below
    // still holds two names.
    expect_ok(rename_smart_filter(library(), "ghost", "free"));
    expect_ok(delete_smart_filter(library(), "ghost"));
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"ALPHA", "Beta"}));

    expect_ok(delete_smart_filter(library(), a));
    const auto left = ok_value(smart_filters(library()));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].id, b);
}

TEST_F(SmartFilterServiceTest, ListComesInCreationOrder) {
    std::vector<std::string> ids;
    for (const char* name : {"c", "a", "b"}) ids.push_back(create(name, "{}").id);
    // Distinct creation times, newest first in the table: the list still follows them.
    for (const auto& [id, at] : std::vector<std::pair<std::string, std::string>>{
             {ids[0], "30"}, {ids[1], "10"}, {ids[2], "20"}}) {
        // created_at is set out of both name order and insertion order, so a, b, c can only come
        // from ordering by created_at ascending.
        run_sql(library(), "UPDATE smart_filters SET created_at = ?2 WHERE id = ?1", {id, at});
    }
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace tamsorel::testing
