// Geographic positions of one item and of a selection.

#include "service_test.h"

#include "services/item_edits.h"
#include "services/item_service.h"

#include <optional>
#include <string>
#include <vector>

namespace tamsorel::testing {
namespace {

using ItemPositionTest = ServiceTest;

// Expected refusal for a position with only one coordinate.
const char* kPairMessage = "緯度と経度は必ずペアで指定してください";
// Expected refusal for a coordinate outside its range.
const char* kRangeMessage = "緯度は -90〜90、経度は -180〜180 の範囲で指定してください";

TEST_F(ItemPositionTest, BoundsAreInclusiveAndThePairIsTestedFirst) {
    Item it = add_item(library(), {.file_name = "a.jpg", .content = "data"});
    struct Case {
        std::optional<double> latitude;
        std::optional<double> longitude;
        const char* message;  // nullptr: accepted
    };
    // Both bounds are inclusive, and 90.0001 is just past one. The pair check comes first, so 200
    // with no longitude gets the pair message, not the range one.
    const std::vector<Case> cases = {
        {90.0, -180.0, nullptr},
        {-90.0, 180.0, nullptr},
        {35, 139, nullptr},
        {90.0001, 0.0, kRangeMessage},
        {0.0, -180.5, kRangeMessage},
        {200.0, std::nullopt, kPairMessage},  // the pair before the range
        {std::nullopt, 10.0, kPairMessage},
    };
    for (const auto& c : cases) {
        const std::string what = (c.latitude ? std::to_string(*c.latitude) : "-") + " " +
                                 (c.longitude ? std::to_string(*c.longitude) : "-");
        // Each case runs through the single-item call and the selection call, and both must agree
        // with check_position.
        for (bool many : {false, true}) {
            const Status st = many ? set_positions(library(), {it.id}, c.latitude, c.longitude)
                                   : set_position(library(), it.id, c.latitude, c.longitude);
            if (c.message) {
                EXPECT_EQ(refused(check_position(c.latitude, c.longitude)), c.message) << what;
                EXPECT_EQ(refused(st), c.message) << what << (many ? " (selection)" : "");
            } else {
                expect_ok(check_position(c.latitude, c.longitude));
                expect_ok(st);
                // Accepted cases overwrite the same item, so each check sees that case's own
                // values.
                const Item stored = testing::find_item(library(), it.id).value();
                EXPECT_EQ(stored.latitude, c.latitude) << what;
                EXPECT_EQ(stored.longitude, c.longitude) << what;
            }
        }
    }
}

TEST_F(ItemPositionTest, PositionIsStoredExactlyAndClearedWithBothAbsent) {
    Item it = add_item(library(), {.file_name = "a.jpg", .content = "data"});
    // A latitude with many digits must come back equal as a double, with no rounding on the way.
    expect_ok(set_position(library(), it.id, 35.658171234567891, 139.741357));
    EXPECT_EQ(testing::find_item(library(), it.id).value().latitude, 35.658171234567891);
    // Both coordinates absent clears the position rather than being refused as half a pair.
    expect_ok(set_position(library(), it.id, std::nullopt, std::nullopt));
    EXPECT_FALSE(testing::find_item(library(), it.id).value().latitude.has_value());
    EXPECT_FALSE(testing::find_item(library(), it.id).value().longitude.has_value());
}

TEST_F(ItemPositionTest, UnknownIdIsNamedAndSelectionIsAllOrNothing) {
    Item a = add_item(library(), {.file_name = "a.jpg", .content = "data"});
    Item b = add_item(library(), {.file_name = "b.jpg", .content = "data"});
    // The trashed item still takes a position below.
    expect_ok(trash_items(library(), {b.id}));  // trashed items take positions too

    EXPECT_EQ(refused(set_position(library(), "nope", 1.0, 1.0)), "アイテムが見つかりません: nope");
    // The unknown id fails the selection before a or b is changed.
    EXPECT_EQ(refused(set_positions(library(), {a.id, "nope", b.id}, 1.0, 2.0)), "アイテムが見つかりません: nope");
    EXPECT_FALSE(testing::find_item(library(), a.id).value().latitude.has_value())
        << "nothing applied when one id is missing";

    expect_ok(set_positions(library(), {a.id, b.id}, 1.0, 2.0));
    EXPECT_EQ(testing::find_item(library(), a.id).value().longitude, 2.0);
    EXPECT_EQ(testing::find_item(library(), b.id).value().longitude, 2.0);
    // An empty selection succeeds and changes nothing.
    expect_ok(set_positions(library(), {}, 3.0, 4.0));
}

TEST_F(ItemPositionTest, ModifiedTimeStaysAsItWas) {
    Item a = add_item(library(), {.file_name = "a.jpg", .content = "data"});
    // modified_at is set by hand to a value no clock would give.
    run_sql(library(), "UPDATE items SET modified_at = 42 WHERE id = ?1", {a.id});
    expect_ok(set_position(library(), a.id, 1.0, 1.0));
    EXPECT_EQ(testing::find_item(library(), a.id).value().modified_at, 42);
}

}  // namespace
}  // namespace tamsorel::testing
