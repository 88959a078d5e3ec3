// The text argument of items_query.

#include "open_library_test.h"

#include <algorithm>

namespace tamsorel::testing {
namespace {

class QuerySearchTest : public OpenLibraryTest {
protected:
    void SetUp() override {
        OpenLibraryTest::SetUp();
        meeting = add_item(library(), {.file_name = "会議メモ.md", .body = "議事録の内容"}).id;
        report = add_item(library(), {.file_name = "Budget.txt", .body = "quarterly numbers"}).id;
        photo = add_item(library(), {.file_name = "写真.jpg"}).id;
    }

    std::vector<std::string> search(const std::string& text) {
        auto found = find(Json{{"text", text}});
        std::sort(found.begin(), found.end());
        return found;
    }

    std::string meeting, report, photo;
};

// What each text matches is the item query's rule (tests/core/services); here, that the text
// argument reaches it as sent.

TEST_F(QuerySearchTest, TheTextArgumentReachesTheQuery) {
    EXPECT_EQ(search("\u3000会議\u3000 "), std::vector<std::string>{meeting});
    EXPECT_EQ(search("議事録"), std::vector<std::string>{meeting});
    EXPECT_EQ(search(std::string("num\0bers", 8)), std::vector<std::string>{report});  // sent as \u0000
    EXPECT_EQ(search(" \u3000\t").size(), 3u);
    EXPECT_EQ(query(Json{{"filter", {{"text", "NEAR(foo bar)"}}}})["total"], 0);
    EXPECT_EQ(find(Json{{"text", "写"}, {"kinds", {"image"}}}), std::vector<std::string>{photo});
}

}  // namespace
}  // namespace tamsorel::testing
