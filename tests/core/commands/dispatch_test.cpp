// The program's command table through the dispatcher, by name with JSON: routing, argument
// decoding and the reply forms.

#include "app/dispatcher.h"
#include "commands/command_table.h"
#include "command_harness.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <variant>

namespace tamsorel {
namespace {

using testing::CommandHarness;

std::string plain_text(const Reply& r) {
    EXPECT_FALSE(r.ok);
    Json j = Json::parse(r.json, nullptr, false);
    EXPECT_TRUE(j.is_string()) << r.json;
    return j.is_string() ? j.get<std::string>() : std::string();
}

TEST(Dispatcher, TableHasTheFiftyOneCommands) {
    const auto& table = command_table();
    EXPECT_EQ(table.size(), 54u);
    std::set<std::string> names;
    size_t async = 0;
    std::set<std::string> background;
    for (const auto& spec : table) {
        names.insert(spec.name);
        if (spec.mode == RunMode::Background) background.insert(spec.name);
        // Only a Background command's body can give way, and a Background command's must be able to.
        EXPECT_EQ(spec.mode == RunMode::Background, std::holds_alternative<BackgroundBody>(spec.body)) << spec.name;
        if (spec.mode == RunMode::Async) {
            ++async;
            EXPECT_NE(spec.failure_message, nullptr) << spec.name;
        }
    }
    EXPECT_EQ(names.size(), 54u);
    EXPECT_EQ(async, 5u);
    // The grid's page and count give way to every other request on the command thread.
    EXPECT_EQ(background, (std::set<std::string>{"items_page", "items_count"}));
}

TEST(Dispatcher, OnlyExactNamesAreFound) {
    CommandHarness h;
    for (const char* name : {"items", "Items_query", "items_query ", "tags_lis", "", "no_such_command"}) {
        Reply r = h.call(name, "{}");
        EXPECT_EQ(plain_text(r), command_not_found_text(name)) << name;
    }
}

TEST(Dispatcher, EveryNameIsRouted) {
    CommandHarness h;
    for (const auto& spec : command_table()) {
        Reply r = h.call(spec.name, "{}");
        Json j = Json::parse(r.json, nullptr, false);
        if (j.is_string()) {
            EXPECT_NE(j.get<std::string>(), command_not_found_text(spec.name)) << spec.name;
        }
    }
}

TEST(Dispatcher, ArgumentFailuresArePlainTextsNamingKeyAndCommand) {
    CommandHarness h;
    struct Case {
        const char* command;
        const char* args;
        const char* key;
    } cases[] = {
        {"items_query", "{}", "filter"},
        {"items_query", "[]", "filter"},
        {"items_query", R"({"filter":{},"limit":10.0})", "limit"},
        {"items_query", R"({"filter":{},"limit":9223372036854775808})", "limit"},
        {"items_query", R"({"filter":{},"limit":"5"})", "limit"},
        {"items_query", R"({"filter":{},"offset":true})", "offset"},
        {"note_write", R"({"id":"x","content":null})", "content"},
        {"items_add_tags", R"({"itemids":["a"],"tagIds":[]})", "itemIds"},
        {"items_add_tags", R"({"itemIds":["a",1],"tagIds":[]})", "itemIds"},
        {"item_set_location", R"({"id":"x","latitude":"35"})", "latitude"},
        {"library_open", "not json", "path"},
        {"items_import_url", R"({"url":5})", "url"},
        {"items_import", R"({"paths":"a"})", "paths"},
    };
    for (const auto& c : cases) {
        std::string text = plain_text(h.call(c.command, c.args));
        EXPECT_NE(text.find(c.command), std::string::npos) << c.command << " " << c.args << ": " << text;
        EXPECT_NE(text.find(c.key), std::string::npos) << c.command << " " << c.args << ": " << text;
    }
}

// A text that is not JSON is refused for what it is, under the key it concerns, and never as a
// key that is missing: above all a string that is not valid Unicode (a lone surrogate escape,
// which JSON.stringify writes for a lone UTF-16 surrogate, or bytes that are not UTF-8).
TEST(Dispatcher, ArgumentTextsThatAreNotJsonSayWhy) {
    CommandHarness h;
    const std::string not_unicode = "文字列が正しい Unicode ではありません";
    struct Case {
        const char* command;
        std::string args;
        const char* key;
        std::string what;
    } cases[] = {
        {"tag_create", R"({"name":"a\ud800"})", "name", not_unicode},
        {"tag_create", R"({"name":"\udc00b"})", "name", not_unicode},
        {"tag_create", "{\"name\":\"\xFF\"}", "name", not_unicode},
        {"items_query", R"({"limit":5,"filter":{"text":"\ud83d"}})", "filter", not_unicode},
        {"tag_rename", R"({"id":"t","name":"\ud800"})", "name", not_unicode},
        {"library_open", "not json", "path", "引数を JSON として読めません ("},
        {"library_open", R"({"path":"a")", "path", "引数を JSON として読めません ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string text = plain_text(h.call(c.command, c.args));
        EXPECT_EQ(text.rfind(std::string("コマンド ") + c.command + " の引数 " + c.key + " が不正です: " + c.what, 0), 0u)
            << text;
        EXPECT_EQ(text.find("必須のキー"), std::string::npos) << text;
    }
    // A pair of surrogates is one character, and reaches the body.
    Reply pair = h.call("tag_create", R"({"name":"\ud83d\ude00"})");
    EXPECT_TRUE(Json::parse(pair.json, nullptr, false).is_object()) << pair.json;
}

TEST(Dispatcher, ReachingTheBodyMeansDecodingPassed) {
    CommandHarness h;
    // With no library open, a body that gets its arguments answers with an AppError object;
    // decoding failures would have been plain strings.
    const char* accepted[][2] = {
        {"items_query", R"({"filter":{}})"},
        {"items_query", R"({"filter":{},"sort":null,"limit":null,"offset":null})"},
        {"items_query", R"({"filter":{},"limit":-3})"},
        {"item_set_location", R"({"id":"x","latitude":35})"},
        {"item_set_location", R"({"id":"x"})"},
        {"note_create", R"({"title":"t"})"},
        {"note_create", R"({"title":"t","tags":null})"},
        {"tag_group_set_color", R"({"id":"g","color":"#112233","extra":[1,2]})"},
        {"tags_list", "42"},
        {"tags_list", "not json"},
    };
    for (const auto& c : accepted) {
        Reply r = h.call(c[0], c[1]);
        Json j = Json::parse(r.json, nullptr, false);
        EXPECT_TRUE(j.is_object()) << c[0] << " " << c[1] << ": " << r.json;
    }
}

// `levels` arrays nested in one another, as JSON text.
std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(Dispatcher, ArgumentsNestedTooDeeplyAreRefusedBeforeTheirReader) {
    CommandHarness h;
    // The filter object is one level, so 63 arrays inside it make 64: still accepted.
    Reply at_limit = h.call("items_query", R"({"filter":{"x":)" + nested_arrays(63) + "}}");
    EXPECT_TRUE(Json::parse(at_limit.json, nullptr, false).is_object()) << at_limit.json;

    for (int levels : {64, 30000}) {
        const std::string text = plain_text(h.call("items_query", R"({"filter":{"x":)" + nested_arrays(levels) + "}}"));
        EXPECT_NE(text.find("items_query"), std::string::npos) << text;
        EXPECT_NE(text.find("filter"), std::string::npos) << text;
        EXPECT_NE(text.find("入れ子が深すぎます"), std::string::npos) << text;
    }
    const std::string list = plain_text(h.call("items_trash", R"({"ids":)" + nested_arrays(30000) + "}"));
    EXPECT_NE(list.find("入れ子が深すぎます"), std::string::npos) << list;

    // A deep value under a key the command does not read is left alone, like any other such key.
    Reply unread = h.call("tag_group_set_color", R"({"id":"g","extra":)" + nested_arrays(30000) + "}");
    EXPECT_TRUE(Json::parse(unread.json, nullptr, false).is_object()) << unread.json;
}

TEST(Dispatcher, RawBytesAreRefusedWhereAnArgumentIsRead) {
    CommandHarness h;
    Reply r;
    std::promise<Reply> done;
    testing::program_dispatcher().handle(h.app, CommandRequest{"tag_create", Payload{"", true}, [&](Reply x) { done.set_value(x); }});
    r = done.get_future().get();
    std::string text = plain_text(r);
    EXPECT_NE(text.find("name"), std::string::npos) << text;
}

}  // namespace
}  // namespace tamsorel
