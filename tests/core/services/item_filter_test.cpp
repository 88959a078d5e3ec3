// The item filter's readers: the stored text of a smart filter, and the field names.

#include "services/item_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamsorel {
namespace {

TEST(ItemFilterText, ReadsTheStoredTextStrictly) {
    // Surrounding spaces are accepted and an unknown field is ignored. An empty ids array stays
    // present-but-empty.
    auto f = item_filter_from_text(R"(  {"text":"abc","tagMode":"or","kinds":["image"],"unknown":[1,2],"ids":[]} )");
    ASSERT_TRUE(f.ok()) << f.error().message();
    EXPECT_EQ(f->text, "abc");
    EXPECT_EQ(f->tag_mode, TagMode::Or);
    EXPECT_EQ(f->kinds, std::vector<ItemKind>{ItemKind::Image});
    ASSERT_TRUE(f->ids.has_value());
    EXPECT_TRUE(f->ids->empty());

    // The array form is positional: tag ids sit in the second slot and untagged-only in the
    // fourth. A null first slot is accepted.
    auto arr = item_filter_from_text(R"([null, ["t1"], "and", true])");
    ASSERT_TRUE(arr.ok());
    EXPECT_EQ(arr->tag_ids, std::vector<std::string>{"t1"});
    EXPECT_TRUE(arr->untagged_only);
    // A short array leaves ids absent, which differs from the empty list above.
    EXPECT_FALSE(arr->ids.has_value());

    struct Case {
        const char* text;
        const char* fault;  // a piece of the description
    };
    const std::vector<Case> faults = {
        {"", "line 1 column"},
        {"  \n ", "line 2 column"},
        {R"({"text":"a"} x)", "trailing"},
        {R"({"text":"a","text":"b"})", "duplicate field `text` at line 1 column"},
        {R"({"x":1,"x":2})", "duplicate field `x`"},
        {"{\n  \"tagMode\": \"xor\"\n}", "unknown variant `xor`, expected `and` or `or` at line 2 column"},
        {R"({"kinds":["photo"]})", "expected one of `note`, `image`, `document`, `other`"},
        {R"({"inTrash":null})", "invalid type: null, expected a boolean at line 1"},
        {R"({"modifiedFrom":1.5})", "expected i64"},
        {R"({"modifiedFrom":9223372036854775808})", "expected i64"},
        {R"([1,2,3,4,5,6,7,8,9,10,11,12,13])", "invalid length 13"},
        {R"("text")", "expected struct ItemFilter"},
    };
    for (const auto& c : faults) {
        auto r = item_filter_from_text(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        // The error text is printed so that a mismatch shows the full description.
        EXPECT_NE(r.error().text().find(c.fault), std::string::npos) << c.text << " -> " << r.error().text();
    }
}

TEST(ItemFilterField, NamesAreExact) {
    // Field names map to positional indexes from 0 to 11. Matching is exact and case-sensitive,
    // and the empty name gives -1.
    EXPECT_EQ(item_filter_field("text"), 0);
    EXPECT_EQ(item_filter_field("ids"), 11);
    EXPECT_EQ(item_filter_field("createdTo"), 10);
    EXPECT_EQ(item_filter_field("Text"), -1);
    EXPECT_EQ(item_filter_field("tagids"), -1);
    EXPECT_EQ(item_filter_field(""), -1);
}

}  // namespace
}  // namespace tamsorel
