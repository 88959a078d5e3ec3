// The location commands for one item and for a selection: their arguments and replies.

#include "open_library_test.h"

namespace tamsorel::testing {
namespace {

using LocationTest = OpenLibraryTest;

// The position rules are the item edits' (tests/core/services); here, how the commands read
// the coordinates and what they reply.

TEST_F(LocationTest, CoordinatesAreNumbersOrNullAndAMissingKeyIsNull) {
    Item it = add_item(library(), {.file_name = "a.jpg", .content = "data"});
    for (const char* name : {"item_set_location", "items_set_location"}) {
        SCOPED_TRACE(name);
        const auto with_ids = [&](Json args) {
            if (std::string(name) == "items_set_location") {
                args["itemIds"] = {it.id};
            } else {
                args["id"] = it.id;
            }
            return args;
        };
        EXPECT_EQ(ok(name, with_ids({{"latitude", 35}, {"longitude", 139}})), Json(nullptr));  // integers
        EXPECT_EQ(find_item(library(), it.id).value().latitude, 35.0);
        ok(name, with_ids({{"latitude", nullptr}, {"longitude", nullptr}}));
        EXPECT_FALSE(find_item(library(), it.id).value().latitude.has_value());
        ok(name, with_ids({{"latitude", 1.5}, {"longitude", 2.5}}));
        ok(name, with_ids(Json::object()));  // missing keys count as null
        EXPECT_FALSE(find_item(library(), it.id).value().longitude.has_value());
        for (const Json& half : {Json{{"latitude", 200.0}}, Json{{"longitude", 10.0}}}) {
            Json e = err(name, with_ids(half));
            EXPECT_EQ(e["code"], "invalid_input") << half.dump();
            EXPECT_EQ(e["message"], "緯度と経度は必ずペアで指定してください") << half.dump();
        }
        EXPECT_EQ(err(name, with_ids({{"latitude", 0.0}, {"longitude", -180.5}}))["code"], "invalid_input");
    }
    EXPECT_EQ(err("item_set_location", {{"id", "nope"}, {"latitude", 1.0}, {"longitude", 1.0}})["message"],
              "アイテムが見つかりません: nope");
}

}  // namespace
}  // namespace tamsorel::testing
