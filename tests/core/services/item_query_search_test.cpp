// Text search of the item query: names for short terms, the full-text index from three
// characters on, user text only ever as literal text.

#include "query_checks.h"

#include <string>
#include <vector>

namespace tamsorel::testing {
namespace {

class ItemQuerySearchTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        meeting = add_item(library(), {.file_name = "会議メモ.md", .body = "議事録の内容 foo bar"}).id;
        report = add_item(library(), {.file_name = "Budget Report.txt", .body = "quarterly numbers foo AND bar"}).id;
        photo = add_item(library(), {.file_name = "写真.jpg"}).id;
        wild = add_item(library(), {.file_name = "a_b%c\\d.bin"}).id;  // an unknown extension: kind other
        quoted = add_item(library(), {.file_name = "say \"hi\" now.txt"}).id;
        ecole = add_item(library(), {.file_name = "école.txt"}).id;
    }

    std::vector<std::string> search(const std::string& text) { return matching(library(), Json{{"text", text}}); }

    std::string meeting, report, photo, wild, quoted, ecole;
};

TEST_F(ItemQuerySearchTest, ShortTermsSearchNamesOnlyLongerOnesTheBodyToo) {
    struct Case {
        const char* text;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"会", {meeting}},          // one Japanese character, in the name
        {"会議", {meeting}},        // two characters, in the name
        {"議事", {}},               // two characters only in the body: names only
        {"議事録", {meeting}},      // three characters: the body counts
        {"写", {photo}},
        {"bu", {report}},           // ASCII, two characters
        {"BUDGET", {report}},       // LIKE folds ASCII case
        {"nu", {}},                 // body only, too short
        {"num", {report}},          // body, three characters
        {"NUM", {report}},          // the trigram index folds case as well
        {"jpg", {photo}},           // three characters also search file names
    };
    for (const auto& c : cases) {
        EXPECT_EQ(search(c.text), sorted(c.expected)) << c.text;
    }
}

TEST_F(ItemQuerySearchTest, WhiteSpaceIsTrimmedIdeographicSpaceIncluded) {
    EXPECT_EQ(search("\u3000会議\u3000 "), std::vector<std::string>{meeting});
    // Only white space: no condition at all.
    EXPECT_EQ(search(" \u3000\t").size(), 6u);
    EXPECT_EQ(search("").size(), 6u);
}

TEST_F(ItemQuerySearchTest, NonAsciiCaseFoldsOnlyInTheFullTextIndex) {
    EXPECT_EQ(search("ÉC"), std::vector<std::string>{});  // LIKE folds ASCII only
    EXPECT_EQ(search("ÉCO"), std::vector<std::string>{ecole});
}

TEST_F(ItemQuerySearchTest, WildcardsAndBackslashMatchThemselves) {
    EXPECT_EQ(search("%"), std::vector<std::string>{wild});
    EXPECT_EQ(search("_"), std::vector<std::string>{wild});
    EXPECT_EQ(search("\\"), std::vector<std::string>{wild});
    EXPECT_EQ(search("b%c"), std::vector<std::string>{wild});
    EXPECT_EQ(search("a_b%c\\d"), std::vector<std::string>{wild});
    EXPECT_EQ(search("a%c"), std::vector<std::string>{});
}

TEST_F(ItemQuerySearchTest, QueryLanguageOfTheIndexIsNeverLive) {
    // A phrase with a double quote is searched as that text.
    EXPECT_EQ(search("\"hi\""), std::vector<std::string>{quoted});
    EXPECT_EQ(search("\""), std::vector<std::string>{quoted});
    // Operators are plain words: only the body that holds the literal phrase matches.
    EXPECT_EQ(search("foo AND bar"), std::vector<std::string>{report});
    for (const char* text : {"NEAR(foo bar)", "body:foo", "foo*", "^foo", "foo OR", "(", "\"unterminated"}) {
        EXPECT_EQ(first_page(library(), Json{{"text", text}}).total, 0) << text;
    }
}

TEST_F(ItemQuerySearchTest, NulInTheTextIsDropped) {
    EXPECT_EQ(search(std::string("num\0bers", 8)), std::vector<std::string>{report});
    EXPECT_EQ(search(std::string("写\0", 4)), std::vector<std::string>{photo});
    EXPECT_EQ(search(std::string("\0", 1)).size(), 6u);
}

TEST_F(ItemQuerySearchTest, TextCombinesWithTheOtherConditions) {
    EXPECT_EQ(matching(library(), Json{{"text", "foo"}, {"kinds", {"note"}}}), std::vector<std::string>{meeting});
    EXPECT_EQ(matching(library(), Json{{"text", "foo"}, {"inTrash", true}}), std::vector<std::string>{});
}

}  // namespace
}  // namespace tamsorel::testing
