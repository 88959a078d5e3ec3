// The rename command: its reply, and each failure with its code. The renaming rules are the
// item edits' (tests/core/services).

#include "open_library_test.h"

namespace tamsorel::testing {
namespace {

using RenameTest = OpenLibraryTest;

// The name arrives with outer spaces, which displayName drops. fileName turns each of ':', '/' and
// '?' into '_' and keeps the old extension. modifiedAt stays as add_item left it, and the stored
// bytes are read back under the new file name.
TEST_F(RenameTest, RepliesWithTheItemAsItIsNow) {
    Item it = add_item(library(), {.file_name = "a.png", .content = "bytes"});
    Json renamed = ok("item_rename", {{"id", it.id}, {"name", "  旅行: 京都/奈良?  "}});
    EXPECT_EQ(renamed["id"], it.id);
    EXPECT_EQ(renamed["displayName"], "旅行: 京都/奈良?");
    EXPECT_EQ(renamed["fileName"], "旅行_ 京都_奈良_.png");
    EXPECT_EQ(renamed["modifiedAt"], it.modified_at);
    EXPECT_EQ(read_file(files_dir(it.id) / "旅行_ 京都_奈良_.png"), "bytes");
}

TEST_F(RenameTest, EachFailureCarriesItsCode) {
    Item it = add_item(library(), {.file_name = "a.png", .content = "data"});
    Item unmapped = add_item(library(), {.file_name = "u.png", .content = "p"});
    // With its items_fts_map row gone, this item makes the rename fail with "db".
    run_sql(library(), "DELETE FROM items_fts_map WHERE item_id = ?1", {unmapped.id});
    Item fileless = add_item(library(), {.file_name = "f.png", .content = "data"});
    // With its stored file removed, this item makes the rename fail with "io".
    std::filesystem::remove(files_dir(fileless.id) / "f.png");

    struct Case {
        std::string id;
        std::string name;
        std::string code;
        // An empty message means that only the code is compared.
        std::string message;  // checked when given
    };
    const std::vector<Case> cases = {
        {it.id, " \t ", "invalid_input", "名前を入力してください"},
        {"missing-id", "x", "invalid_input", "アイテムが見つかりません: missing-id"},
        {unmapped.id, "b", "db", ""},
        {fileless.id, "b", "io", ""},
    };
    for (const auto& c : cases) {
        Json e = err("item_rename", {{"id", c.id}, {"name", c.name}});
        // Streaming c.id names the failing case in the output.
        EXPECT_EQ(e["code"], c.code) << c.id;
        if (!c.message.empty()) {
            EXPECT_EQ(e["message"], c.message) << c.id;
        }
    }
}

}  // namespace
}  // namespace tamsorel::testing
