// The JSON shapes of replies.

#include "commands/reply_json.h"

#include <gtest/gtest.h>

#include <limits>

namespace tamsorel {
namespace {

// The dump holds all fifteen keys in a fixed order. Optional fields that are unset come out as
// null instead of being left out.
TEST(ItemJson, WritesEveryKeyInOrderWithNulls) {
    Item it;
    it.id = "id1";
    it.display_name = it.file_name = "a.txt";
    it.ext = "txt";
    it.kind = ItemKind::Document;
    it.size = 42;
    it.imported_at = 1700000100;
    it.modified_at = 1700000050;
    it.created_at = 1700000000;
    EXPECT_EQ(item_json(it).dump(),
              R"({"id":"id1","displayName":"a.txt","fileName":"a.txt","ext":"txt","kind":"document","size":42,)"
              R"("excerpt":null,"width":null,"height":null,"latitude":null,"longitude":null,"trashedAt":null,)"
              R"("importedAt":1700000100,"modifiedAt":1700000050,"createdAt":1700000000})");
    it.latitude = 35.0;
    // JSON has no NaN, so a NaN longitude is written as null.
    it.longitude = std::numeric_limits<double>::quiet_NaN();
    // An empty but set excerpt stays "", which is not the same as an unset excerpt (null).
    it.excerpt = "";
    it.kind = ItemKind::Note;
    const Json j = item_json(it);
    EXPECT_EQ(j["latitude"].dump(), "35.0");
    EXPECT_TRUE(j["longitude"].is_null());
    EXPECT_EQ(j["excerpt"], "");
    EXPECT_EQ(j["kind"], "note");
    it.latitude = 0.1;
    // 0.1 dumps as "0.1", the shortest form that reads back to the same double, and 35.0 keeps its
    // ".0".
    EXPECT_EQ(item_json(it)["latitude"].dump(), "0.1");
}

}  // namespace
}  // namespace tamsorel
