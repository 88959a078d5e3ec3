#include "app/packed_json.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tamsorel {
namespace {

// What the page's bridge does with packed text (bridge.js's unpack), so the tests can check that
// packing loses nothing.
Json unpack(const Json& v) {
    if (v.is_array()) {
        Json out = Json::array();
        if (v.at(0) == 0) {
            const Json& keys = v.at(1);
            for (size_t j = 2; j < v.size();) {
                Json row = Json::object();
                for (const Json& key : keys) row[key.get<std::string>()] = unpack(v.at(j++));
                out.push_back(std::move(row));
            }
            return out;
        }
        for (size_t i = 1; i < v.size(); ++i) out.push_back(unpack(v[i]));
        return out;
    }
    if (v.is_object()) {
        Json out = Json::object();
        for (const auto& [key, field] : v.items()) out[key] = unpack(field);
        return out;
    }
    return v;
}

TEST(PackedJson, WritesTablesForRowsWithTheSameKeysAndMarksEveryOtherArray) {
    struct Case {
        const char* value;
        const char* packed;
    };
    const Case cases[] = {
        {R"(null)", R"(null)"},
        {R"("テキスト \"引用\"")", R"("テキスト \"引用\"")"},
        {R"([])", R"([1])"},
        {R"([1,2])", R"([1,1,2])"},
        {R"([{"id":"a"}])", R"([1,{"id":"a"}])"},  // one row: not worth a key list
        {R"([{"id":"a","n":1},{"id":"b","n":2}])", R"([0,["id","n"],"a",1,"b",2])"},
        // other keys, or the same keys in another order: an array as it is
        {R"([{"id":"a"},{"id":"b","n":2}])", R"([1,{"id":"a"},{"id":"b","n":2}])"},
        {R"([{"a":1,"b":2},{"b":2,"a":1}])", R"([1,{"a":1,"b":2},{"b":2,"a":1}])"},
        {R"([{},{}])", R"([1,{},{}])"},
        {R"([{"__proto__":1},{"__proto__":2}])", R"([1,{"__proto__":1},{"__proto__":2}])"},
        // every kind of scalar, one after another, written as plain JSON writes it
        {R"([{"x":-1.5,"b":true,"s":"é\n"},{"x":1e300,"b":false,"s":null}])",
         R"([0,["x","b","s"],-1.5,true,"é\n",1e+300,false,null])"},
        // values inside rows and objects are packed too
        {R"({"items":[{"id":"a","tagIds":["t"]},{"id":"b","tagIds":[]}],"total":2})",
         R"({"items":[0,["id","tagIds"],"a",[1,"t"],"b",[1]],"total":2})"},
    };
    for (const Case& c : cases) {
        const Json value = Json::parse(c.value);
        EXPECT_EQ(dump_packed(value), c.packed) << c.value;
        EXPECT_EQ(unpack(Json::parse(dump_packed(value))), value) << c.value;
    }
}

TEST(PackedJson, ReplacesInvalidUtf8AsThePlainReplyDoes) {
    // The replaced byte leaves nothing behind for the next string (here one of two-byte letters).
    const Json value = Json::array({Json{{"name", std::string("a\xff")}}, Json{{"name", "é"}}});
    const std::string plain = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    EXPECT_EQ(unpack(Json::parse(dump_packed(value))), Json::parse(plain));
}

// Texts are written as the plain reply writes them, byte for byte: thousands of short byte
// strings drawn from the bytes where UTF-8 and JSON escaping have their edges (control
// characters, quote, backslash, DEL, every lead byte's limits and continuation bytes).
TEST(PackedJson, WritesEveryTextAsThePlainReplyDoes) {
    const unsigned char edges[] = {0x00, 0x09, 0x1F, 0x20, '"', '\\', 'a', 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                   0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4,
                                   0xF5, 0xFF};
    std::mt19937 rng(7);
    std::vector<std::string> texts = {"", "01ma1e7h9pzb7x87xn0yzrpxdv", "タグ0 tag0", "写真\xF0\x9F\x93\xB7"};
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        for (std::size_t n = rng() % 7; n > 0; --n) text.push_back(static_cast<char>(edges[rng() % std::size(edges)]));
        texts.push_back(std::move(text));
    }
    for (const std::string& text : texts) {
        const std::string plain = Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
        ASSERT_EQ(dump_packed(Json::array({text})), "[1," + plain + "]") << testing::PrintToString(text);
        // A key goes the same way.
        ASSERT_EQ(dump_packed(Json{{text, 1}}), "{" + plain + ":1}") << testing::PrintToString(text);
    }
}

}  // namespace
}  // namespace tamsorel
