// Reading the filter and sort arguments of items_query: strict types, the array form and
// enumerated names. The text reader that smart filters use is tested with the services.

#include "open_library_test.h"

namespace tamsorel::testing {
namespace {

// Test fixture that reduces an items_query call to its refusal text.
class QueryReaderTest : public OpenLibraryTest {
protected:
    // The dispatcher's plain-text refusal of an items_query call, or "" when it was accepted.
    std::string refusal(const std::string& args) {
        Reply r = h.call("items_query", args);
        if (r.ok) return {};
        Json j = Json::parse(r.json);
        // An argument refusal is a bare JSON string; anything else, such as an error object, fails
        // here.
        EXPECT_TRUE(j.is_string()) << "expected an argument error, got " << r.json;
        // The raw reply text comes back when it is not a string, so the caller's non-empty check
        // still holds.
        return j.is_string() ? j.get<std::string>() : r.json;
    }
};

TEST_F(QueryReaderTest, ArgumentsTheReaderRefuses) {
    // Nulls are refused for tagMode, untaggedOnly, tagIds, kinds and inTrash, while the accepted
    // list takes them for text, ids and modifiedFrom. Integers refuse 5.0, 1e3 and 2^63.
    // Enumerated names are case-sensitive. The thirteen-element array is refused where the
    // twelve-element one is accepted.
    const std::vector<std::string> refused = {
        R"({})",                                      // filter missing
        R"({"filter":null})",
        R"({"filter":"text"})",
        R"({"filter":5})",
        R"({"filter":true})",
        R"({"filter":{"tagMode":null}})",
        R"({"filter":{"untaggedOnly":null}})",
        R"({"filter":{"tagIds":null}})",
        R"({"filter":{"kinds":null}})",
        R"({"filter":{"inTrash":null}})",
        R"({"filter":{"hasLocation":"yes"}})",
        R"({"filter":{"text":5}})",
        R"({"filter":{"tagIds":[1]}})",
        R"({"filter":{"ids":"abc"}})",
        R"({"filter":{"tagMode":"AND"}})",
        R"({"filter":{"tagMode":{"or":1}}})",
        R"({"filter":{"tagMode":{"or":null,"and":null}}})",
        R"({"filter":{"kinds":["photo"]}})",
        R"({"filter":{"kinds":["Image"]}})",
        R"({"filter":{"modifiedFrom":5.0}})",
        R"({"filter":{"modifiedTo":1e3}})",
        R"({"filter":{"createdFrom":9223372036854775808}})",
        R"({"filter":{"createdTo":"5"}})",
        R"({"filter":[null,[],"and",false,[],false,false,null,null,null,null,null,null]})",
        R"({"filter":[5]})",
        R"({"filter":{},"sort":"ImportedDesc"})",
        R"({"filter":{},"sort":"name"})",
        R"({"filter":{},"sort":3})",
        R"({"filter":{},"sort":{"nameAsc":"x"}})",
        R"({"filter":{},"limit":10.0})",
        R"({"filter":{},"offset":9223372036854775808})",
    };
    for (const auto& args : refused) {
        EXPECT_NE(refusal(args), "") << args;
    }
    // The refusal of "AND" names the accepted spelling `and`.
    EXPECT_NE(refusal(R"({"filter":{"tagMode":"AND"}})").find("`and`"), std::string::npos);
}

TEST_F(QueryReaderTest, ArgumentsTheReaderAccepts) {
    const auto a = add_item(library(), {.file_name = "会議.txt", .modified_at = 50}).id;
    add_item(library(), {.file_name = "other.txt", .modified_at = 500});
    // Unknown keys, including wrong-case ones, are skipped. The last of a repeated key wins, and
    // the smallest 64-bit time is accepted. Kinds take both the string and the one-key object
    // form.
    const std::vector<std::pair<std::string, std::size_t>> accepted = {
        {R"({"filter":{}})", 2},
        {R"({"filter":[]})", 2},
        {R"({"filter":["会議"]})", 1},
        {R"({"filter":[null,[],{"or":null},false,[{"document":null}],false,false,null,100]})", 1},
        {R"({"filter":[null,[],"and",false,[],false,false,null,null,null,null,null]})", 2},
        {R"({"filter":{"Text":"zzz","TAGMODE":7,"extra":{"x":1}}})", 2},  // other keys skipped
        {R"({"filter":{"text":null,"ids":null,"modifiedFrom":null}})", 2},
        {R"({"filter":{"text":"zzz","text":"会議"}})", 1},  // the last of a repeated key
        {R"({"filter":{"modifiedFrom":-9223372036854775808,"modifiedTo":100}})", 1},
        {R"({"filter":{"kinds":[{"document":null},"document"]}})", 2},
        {R"({"filter":{},"sort":{"sizeAsc":null},"limit":null})", 2},
    };
    for (const auto& [args, count] : accepted) {
        Reply r = h.call("items_query", args);
        ASSERT_TRUE(r.ok) << args << " -> " << r.json;
        // Each accepted call is checked by the total it reports.
        EXPECT_EQ(Json::parse(r.json)["total"], count) << args;
    }
    (void)a;
}

}  // namespace
}  // namespace tamsorel::testing
