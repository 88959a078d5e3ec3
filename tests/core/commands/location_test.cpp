// Geographic positions of one item and of a selection.

#include "open_library_test.h"

namespace tamsorel::testing {
namespace {

using LocationTest = OpenLibraryTest;

const char* kPairMessage = "緯度と経度は必ずペアで指定してください";
const char* kRangeMessage = "緯度は -90〜90、経度は -180〜180 の範囲で指定してください";

TEST_F(LocationTest, BoundsAreInclusiveAndThePairIsTestedFirst) {
    Item it = add_item(library(), {.file_name = "a.jpg", .content = "data"});
    struct Case {
        Json args;
        const char* message;  // nullptr: accepted
    };
    const std::vector<Case> cases = {
        {{{"latitude", 90.0}, {"longitude", -180.0}}, nullptr},
        {{{"latitude", -90.0}, {"longitude", 180.0}}, nullptr},
        {{{"latitude", 35}, {"longitude", 139}}, nullptr},
        {{{"latitude", 90.0001}, {"longitude", 0.0}}, kRangeMessage},
        {{{"latitude", 0.0}, {"longitude", -180.5}}, kRangeMessage},
        {{{"latitude", 200.0}, {"longitude", nullptr}}, kPairMessage},
        {{{"latitude", 200.0}}, kPairMessage},
        {{{"longitude", 10.0}}, kPairMessage},
        {{{"latitude", nullptr}, {"longitude", 10.0}}, kPairMessage},
    };
    for (const auto& c : cases) {
        for (bool many : {false, true}) {
            Json args = c.args;
            if (many) {
                args["itemIds"] = {it.id};
            } else {
                args["id"] = it.id;
            }
            const char* name = many ? "items_set_location" : "item_set_location";
            if (c.message) {
                Json e = err(name, args);
                EXPECT_EQ(e["code"], "invalid_input") << name << " " << args.dump();
                EXPECT_EQ(e["message"], c.message) << name << " " << args.dump();
            } else {
                EXPECT_EQ(ok(name, args), Json(nullptr)) << name << " " << args.dump();
                Item stored = find_item(library(), it.id).value();
                EXPECT_EQ(stored.latitude, c.args["latitude"].get<double>());
                EXPECT_EQ(stored.longitude, c.args["longitude"].get<double>());
            }
        }
    }
}

TEST_F(LocationTest, PositionIsStoredExactlyAndClearedWithBothNull) {
    Item it = add_item(library(), {.file_name = "a.jpg", .content = "data"});
    ok("item_set_location", {{"id", it.id}, {"latitude", 35.658171234567891}, {"longitude", 139.741357}});
    EXPECT_EQ(find_item(library(), it.id).value().latitude, 35.658171234567891);
    ok("item_set_location", {{"id", it.id}, {"latitude", nullptr}, {"longitude", nullptr}});
    EXPECT_FALSE(find_item(library(), it.id).value().latitude.has_value());
    EXPECT_FALSE(find_item(library(), it.id).value().longitude.has_value());
    ok("item_set_location", {{"id", it.id}, {"latitude", 1.5}, {"longitude", 2.5}});
    ok("item_set_location", {{"id", it.id}});  // missing keys count as null
    EXPECT_FALSE(find_item(library(), it.id).value().latitude.has_value());
}

TEST_F(LocationTest, UnknownIdIsNamedAndSelectionIsAllOrNothing) {
    Item a = add_item(library(), {.file_name = "a.jpg", .content = "data"});
    Item b = add_item(library(), {.file_name = "b.jpg", .content = "data"});
    ok("items_trash", {{"ids", {b.id}}});  // trashed items take positions too

    Json e = err("item_set_location", {{"id", "nope"}, {"latitude", 1.0}, {"longitude", 1.0}});
    EXPECT_EQ(e["message"], "アイテムが見つかりません: nope");

    e = err("items_set_location", {{"itemIds", {a.id, "nope", b.id}}, {"latitude", 1.0}, {"longitude", 2.0}});
    EXPECT_EQ(e["message"], "アイテムが見つかりません: nope");
    EXPECT_FALSE(find_item(library(), a.id).value().latitude.has_value()) << "nothing applied when one id is missing";

    ok("items_set_location", {{"itemIds", {a.id, b.id}}, {"latitude", 1.0}, {"longitude", 2.0}});
    EXPECT_EQ(find_item(library(), a.id).value().longitude, 2.0);
    EXPECT_EQ(find_item(library(), b.id).value().longitude, 2.0);
    EXPECT_EQ(ok("items_set_location", {{"itemIds", Json::array()}, {"latitude", 3.0}, {"longitude", 4.0}}),
              Json(nullptr));
}

TEST_F(LocationTest, ModifiedTimeStaysAsItWas) {
    Item a = add_item(library(), {.file_name = "a.jpg", .content = "data"});
    run_sql(library(), "UPDATE items SET modified_at = 42 WHERE id = ?1", {a.id});
    ok("item_set_location", {{"id", a.id}, {"latitude", 1.0}, {"longitude", 1.0}});
    EXPECT_EQ(find_item(library(), a.id).value().modified_at, 42);
}

}  // namespace
}  // namespace tamsorel::testing
