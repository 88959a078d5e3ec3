// Sort keys, page windows, the reply's JSON form, thumbnails, and items_locations.

#include "open_library_test.h"
#include "util/concat.h"

#include <algorithm>
#include <fstream>

namespace tamsorel::testing {
namespace {

using QueryPageTest = OpenLibraryTest;

// Each order itself is the item query's rule (tests/core/services); here, how the sort
// argument names it.
TEST_F(QueryPageTest, TheSortArgumentIsANameAOneKeyObjectOrAbsent) {
    // Two items whose import time, size and name all rise together, so each of the three ascending
    // sorts gives i1 then i2, and the newest-first default gives the reverse.
    add_items(library(), {
        {.file_name = "a.txt", .size = 5, .imported_at = 10, .id = "i1"},
        {.file_name = "b.txt", .size = 9, .imported_at = 11, .id = "i2"},
    });
    using V = std::vector<std::string>;
    for (const char* sort : {"importedAsc", "sizeAsc", "nameAsc"}) {
        EXPECT_EQ(ids_of(query({{"filter", Json::object()}, {"sort", sort}})), (V{"i1", "i2"})) << sort;
        // The one-key object whose value is null names the same order as the bare string.
        EXPECT_EQ(ids_of(query({{"filter", Json::object()}, {"sort", {{sort, nullptr}}}})), (V{"i1", "i2"})) << sort;
    }
    // Absent or null: the newest import first.
    EXPECT_EQ(ids_of(query({{"filter", Json::object()}})), (V{"i2", "i1"}));
    // An empty array is accepted as the filter too, which is its array form, and a null sort falls
    // back to newest import first.
    EXPECT_EQ(ids_of(query({{"filter", Json::array()}, {"sort", nullptr}})), (V{"i2", "i1"}));
}

TEST_F(QueryPageTest, LimitAndOffsetAreClamped) {
    std::vector<ItemSpec> specs;
    // 1001 items named n0 to n1000, imported at 1000 to 2000, so the default newest-first order
    // puts n1000 at the front.
    for (int i = 0; i < 1001; ++i) {
        specs.push_back({.file_name = concat("n", std::to_string(i), ".txt"), .imported_at = 1000 + i});
    }
    add_items(library(), specs);

    struct Case {
        Json args;
        std::size_t count;
        const char* first;  // display name of the first item
    };
    // Traced: an absent or null limit gives 200, and a limit of 0 or below gives 1. Any limit
    // above 1000 gives 1000, and a negative offset reads as 0. Offset 2 skips n1000 and n999, so
    // the page starts at n998. Offset 999 with limit 5 leaves only n1 and n0, a count of 2.
    const std::vector<Case> cases = {
        {{{"filter", Json::object()}}, 200, "n1000"},
        {{{"filter", Json::object()}, {"limit", 0}}, 1, "n1000"},
        {{{"filter", Json::object()}, {"limit", -7}}, 1, "n1000"},
        {{{"filter", Json::object()}, {"limit", 1}}, 1, "n1000"},
        {{{"filter", Json::object()}, {"limit", 1000}}, 1000, "n1000"},
        {{{"filter", Json::object()}, {"limit", 1001}}, 1000, "n1000"},
        {{{"filter", Json::object()}, {"limit", INT64_MAX}}, 1000, "n1000"},
        {{{"filter", Json::object()}, {"limit", 3}, {"offset", -5}}, 3, "n1000"},
        {{{"filter", Json::object()}, {"limit", 3}, {"offset", 2}}, 3, "n998"},
        {{{"filter", Json::object()}, {"limit", 5}, {"offset", 999}}, 2, "n1"},
        {{{"filter", Json::object()}, {"limit", nullptr}, {"offset", nullptr}}, 200, "n1000"},
    };
    for (const auto& c : cases) {
        Json reply = query(c.args);
        // ASSERT rather than EXPECT, so that a wrong empty page stops before items[0] is read.
        ASSERT_EQ(reply["items"].size(), c.count) << c.args.dump();
        EXPECT_EQ(reply["items"][0]["displayName"], c.first) << c.args.dump();
        // The total counts every match of the filter, whatever window was asked for.
        EXPECT_EQ(reply["total"], 1001) << c.args.dump();
    }
    // An offset past the end gives an empty page, not an error, and still the full total.
    Json past = query({{"filter", Json::object()}, {"offset", 5000}});
    EXPECT_EQ(past["items"], Json::array());
    EXPECT_EQ(past["total"], 1001);
    // Even the largest 64-bit offset gives an empty page.
    Json huge = query({{"filter", Json::object()}, {"offset", INT64_MAX}});
    EXPECT_EQ(huge["items"], Json::array());
}

// Imported at 3, 2 and 1, so the default order lists the ids ending in 3, 2 and 1.
TEST_F(QueryPageTest, ExactJsonOfAThreeItemPage) {
    add_item(library(), {.file_name = "メモ.md", .kind = ItemKind::Note, .size = 0, .excerpt = "", .imported_at = 3,
                         .modified_at = 4, .created_at = 5, .id = "01aaaaaaaaaaaaaaaaaaaaaaa3"});
    add_item(library(), {.file_name = "photo.jpg", .kind = ItemKind::Image, .size = 2048, .width = 640, .height = 480,
                         .latitude = 35.0, .longitude = -139.6917, .imported_at = 2, .modified_at = 2, .created_at = 1,
                         .id = "01aaaaaaaaaaaaaaaaaaaaaaa2"});
    // A name with no extension keeps an empty ext and kind "other".
    add_item(library(), {.file_name = "README", .display_name = "README", .ext = "", .kind = ItemKind::Other,
                         .size = 7, .imported_at = 1, .modified_at = 1, .created_at = 1,
                         .id = "01aaaaaaaaaaaaaaaaaaaaaaa1"});
    // The tag's id is not known ahead, so it is spliced into the expected text below.
    const auto t = create_tag("旅行");
    add_tags({"01aaaaaaaaaaaaaaaaaaaaaaa2"}, {t});
    std::filesystem::create_directories(root / "thumbs");
    // Only the photo has a file at thumbs/<id>.webp, so only its thumbPath is non-null.
    std::ofstream(root / "thumbs" / "01aaaaaaaaaaaaaaaaaaaaaaa2.webp") << "webp";

    Reply reply = h.call("items_query", R"({"filter":{}})");
    ASSERT_TRUE(reply.ok) << reply.json;
    const std::string thumb = (root / "thumbs" / "01aaaaaaaaaaaaaaaaaaaaaaa2.webp").string();
    // The expected text fixes the key order and the null forms. The note's excerpt is "" while the
    // others' is null, and width, height and position are null where unset. Latitude keeps its
    // decimal as 35.0.
    const std::string expected =
        R"({"items":[)"
        R"({"id":"01aaaaaaaaaaaaaaaaaaaaaaa3","displayName":"メモ","fileName":"メモ.md","ext":"md","kind":"note",)"
        R"("size":0,"excerpt":"","width":null,"height":null,"latitude":null,"longitude":null,"trashedAt":null,)"
        R"("importedAt":3,"modifiedAt":4,"createdAt":5,"thumbPath":null,"tagIds":[]},)"
        R"({"id":"01aaaaaaaaaaaaaaaaaaaaaaa2","displayName":"photo","fileName":"photo.jpg","ext":"jpg",)"
        R"("kind":"image","size":2048,"excerpt":null,"width":640,"height":480,"latitude":35.0,)"
        R"("longitude":-139.6917,"trashedAt":null,"importedAt":2,"modifiedAt":2,"createdAt":1,"thumbPath":")" +
        thumb + R"(","tagIds":[")" + t + R"("]},)" +
        R"({"id":"01aaaaaaaaaaaaaaaaaaaaaaa1","displayName":"README","fileName":"README","ext":"","kind":"other",)"
        R"("size":7,"excerpt":null,"width":null,"height":null,"latitude":null,"longitude":null,"trashedAt":null,)"
        R"("importedAt":1,"modifiedAt":1,"createdAt":1,"thumbPath":null,"tagIds":[]}],"total":3})";
    // The comparison is byte for byte, so key order and number format are part of what is checked.
    EXPECT_EQ(reply.json, expected);
}

TEST_F(QueryPageTest, ThumbPathNamesOnlyARegularFileInPlace) {
    const auto id = add_item(library(), {.file_name = "pic.png"}).id;
    const auto thumb = root / "thumbs" / (id + ".webp");
    // Queries afresh on each call, so every change to the path below is seen.
    auto thumb_of = [&] { return query({{"filter", Json::object()}})["items"][0]["thumbPath"]; };

    EXPECT_TRUE(thumb_of().is_null());
    std::filesystem::create_directories(thumb);  // a folder is no thumbnail
    EXPECT_TRUE(thumb_of().is_null());
    std::filesystem::remove(thumb);
    std::filesystem::create_symlink(root / "nowhere.webp", thumb);  // nor a dangling link
    EXPECT_TRUE(thumb_of().is_null());
    std::ofstream(root / "nowhere.webp") << "x";  // nor a link to a file: it would show that file
    EXPECT_TRUE(thumb_of().is_null());
    std::filesystem::remove(thumb);
    std::ofstream(thumb) << "x";
    // Only a regular file at the path gives a thumbPath, and that is the full path string.
    EXPECT_EQ(thumb_of(), thumb.string());
}

TEST_F(QueryPageTest, LocationsForceThePositionAndTakeUpTo10000) {
    std::vector<ItemSpec> specs;
    for (int i = 0; i < 10'002; ++i) {
        // 10002 located items imported at 0 to 10001, so newest first puts p10001 at the front.
        specs.push_back({.file_name = concat("p", std::to_string(i), ".txt"), .latitude = 1.5, .longitude = 2.5, .imported_at = i});
    }
    // Imported last of all; its absence below shows the forced position condition, not the order,
    // leaves it out.
    specs.push_back({.file_name = "nowhere.txt", .imported_at = 99'999});
    add_items(library(), specs);

    // The filter asks for hasLocation false, yet only located items come back, capped at 10000.
    // The list runs from p10001 down to p2.
    Json all = h.ok("items_locations", R"({"filter":{"hasLocation":false}})");
    ASSERT_TRUE(all.is_array());
    ASSERT_EQ(all.size(), 10'000u);
    EXPECT_EQ(all[0]["displayName"], "p10001");
    EXPECT_EQ(all[9'999]["displayName"], "p2");
    EXPECT_EQ(all[0]["latitude"], 1.5);

    Json some = h.ok("items_locations", R"({"filter":{"text":"p1000"}})");
    ASSERT_EQ(some.size(), 3u);  // p1000, p10000, p10001
    EXPECT_EQ(some[0]["displayName"], "p10001");
}

TEST_F(QueryPageTest, WithoutALibraryEveryQueryCommandSaysNoLibraryOpen) {
    {
        // The library is cleared under the mutex that guards it.
        std::lock_guard lock(h.state.library_mutex);
        h.state.library.reset();
    }
    for (const char* name : {"items_query", "items_locations", "items_page", "items_count"}) {
        Json e = h.err(name, R"({"filter":{}})");
        EXPECT_EQ(e["code"], "no_library_open");
        EXPECT_EQ(e["message"], "ライブラリが開かれていません");
    }
}

}  // namespace
}  // namespace tamsorel::testing
