/*
 * Checks parse_strict_json and the typed readers built on its result. A parse returns either a
 * StrictJson tree or an error of kind Json whose text ends in a line and column. json_u32,
 * json_i64 and json_string each take one parsed node and return a further result of their own. The
 * tests pin the exact error texts, so any change to their wording or position rules must be
 * matched here.
 */
#include "util/strict_json.h"

#include <gtest/gtest.h>

namespace tamsorel {
namespace {

TEST(StrictJson, ParsesValuesKeepingDuplicateMembersAndIntegerKinds) {
    // Surrogate-pair escapes must join into one character, and the repeated key "a" must be kept
    // as a third member rather than replacing the first.
    auto r = parse_strict_json(" {\"a\": 1, \"b\": [1.5, -2, 3e2, \"x\\u00e9\\ud83d\\ude00\"], \"a\": null}\n");
    ASSERT_TRUE(r.ok()) << r.error().text();
    const StrictJson& v = r.value();
    ASSERT_EQ(v.type, StrictJson::Type::Object);
    ASSERT_EQ(v.members.size(), 3u);
    EXPECT_EQ(v.members[0].first, "a");
    EXPECT_EQ(v.members[2].first, "a");
    const auto& arr = v.members[1].second.elements;
    ASSERT_EQ(arr.size(), 4u);
    // A fraction (1.5) or an exponent (3e2) clears is_integer; only -2 keeps it.
    EXPECT_FALSE(arr[0].is_integer);
    EXPECT_TRUE(arr[1].is_integer);
    EXPECT_FALSE(arr[2].is_integer);
    EXPECT_EQ(arr[3].text, "xé😀");
}

TEST(StrictJson, RefusesWithPositionedTexts) {
    struct Case { std::string text; std::string error; };
    const Case cases[] = {
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\n  \"a\": 1,\n}", "trailing comma at line 3 column 1"},
        {"[1,\n 2", "EOF while parsing a list at line 2 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"{1:2}", "key must be a string at line 1 column 2"},
    };
    for (const auto& c : cases) {
        auto r = parse_strict_json(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().kind(), ErrorKind::Json);
        EXPECT_EQ(r.error().text(), c.error) << c.text;
    }
}

TEST(StrictJson, TypedReadsRefuseOtherKindsAndRanges) {
    // A failed conversion reports where its number ended: 4294967296 has ten digits, hence column
    // 10. Values one above the u32 and i64 maxima are both refused.
    auto num = [](std::string t) { return parse_strict_json(t).value(); };
    EXPECT_EQ(json_u32(num("4294967295")).value(), 4294967295u);
    EXPECT_EQ(json_i64(num("-9223372036854775808")).value(), INT64_MIN);
    EXPECT_EQ(json_u32(num("4294967296")).error().text(),
              "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
    EXPECT_EQ(json_u32(num("-1")).error().text(), "invalid value: integer `-1`, expected u32 at line 1 column 2");
    EXPECT_EQ(json_u32(num("1.0")).error().text(),
              "invalid type: floating point `1.0`, expected u32 at line 1 column 3");
    EXPECT_FALSE(json_i64(num("1e3")).ok());
    EXPECT_FALSE(json_i64(num("9223372036854775808")).ok());
    EXPECT_EQ(json_u32(num("\"1\"")).error().text(), "invalid type: string \"1\", expected u32 at line 1 column 3");
    EXPECT_FALSE(json_string(num("null")).ok());
    EXPECT_EQ(json_string(num("\"x\"")).value(), "x");
}

// 1000 nested lists exceed the limit; only the phrase is checked, not its position.
TEST(StrictJson, NestingIsBounded) {
    std::string deep(1000, '[');
    deep += std::string(1000, ']');
    auto r = parse_strict_json(deep);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().text().find("recursion limit exceeded"), std::string::npos);
}

}  // namespace
}  // namespace tamsorel
