// Typed text the library refused, kept outside it: the commands that keep it, list it for the
// library it belongs to and put it back as a conflict copy of its note. (The rules of the folder
// are the service's.)

#include "open_library_test.h"
#include "services/kept_texts.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tamsorel::testing {
namespace {

namespace fs = std::filesystem;

using KeptTextsCommands = OpenLibraryTest;

TEST_F(KeptTextsCommands, KeptOutsideOfferedForItsLibraryAndRestoredAsALinkedCopy) {
    const std::string tag = create_tag("旅行");
    Item note = add_item(library(), {.file_name = "旅のメモ.md", .content = "元", .tag_ids = {tag}});
    const Json kept =
        ok("note_keep_outside", {{"id", note.id}, {"content", "打った行"}, {"name", "旅のメモ"}, {"ext", "md"}});
    const fs::path file = kept["path"].get<std::string>();
    EXPECT_EQ(file.parent_path(), kept_texts_folder(h.host.state_dir()));
    EXPECT_EQ(read_file(file), "打った行");
    EXPECT_EQ(kept["noteId"], note.id);
    EXPECT_EQ(kept["noteName"], "旅のメモ");
    EXPECT_EQ(ok("kept_texts_list"), Json::array({kept}));

    // Another library open: not offered there, and not restored into it.
    const Json here = {{"path", root.string()}};
    const fs::path other = h.dir / "other.tamsorel";
    ASSERT_TRUE(create_test_library(other));
    ok("library_open", {{"path", other.string()}});
    EXPECT_EQ(ok("kept_texts_list"), Json::array());
    EXPECT_EQ(refused("kept_text_restore", {{"file", kept["file"]}}), "この編集内容は別のライブラリのノートのものです");
    EXPECT_TRUE(fs::exists(file));

    ok("library_open", here);
    const Json copy = ok("kept_text_restore", {{"file", kept["file"]}});
    EXPECT_EQ(ok("note_read", {{"id", copy["id"]}}), "打った行");
    EXPECT_EQ(copy["ext"], "md");
    EXPECT_EQ(ok("item_links", {{"id", note.id}})["backlinks"][0]["id"], copy["id"]);
    EXPECT_EQ(ok("items_tags", {{"itemIds", Json::array({copy["id"]})}})[0]["tagId"], tag);
    EXPECT_FALSE(fs::exists(file)) << "in the library now";
    EXPECT_EQ(ok("kept_texts_list"), Json::array());
    EXPECT_EQ(refused("kept_text_restore", {{"file", kept["file"]}}), kKeptTextUnknown);

    // Kept while no library is open any more: it names none, so no library offers it.
    close_library();
    const Json orphan = ok("note_keep_outside", {{"id", note.id}, {"content", "閉じた後"}});
    EXPECT_EQ(read_file(orphan["path"].get<std::string>()), "閉じた後");
    EXPECT_EQ(err("kept_texts_list")["code"], "no_library_open");
}

// The note changed between the keeping and the putting back: the text still goes back, and is
// offered no more.
TEST_F(KeptTextsCommands, RestoredWhateverBecameOfItsNote) {
    std::string long_name;
    for (int i = 0; i < 120; ++i) long_name += "長";
    const struct {
        const char* what;
        std::string name;
        std::vector<const char*> steps;
        const char* title_start;
    } cases[] = {
        {"trashed", "買い物", {"items_trash"}, "メモ (競合コピー "},
        {"deleted for good", "買い物", {"items_trash", "items_delete_permanently"}, "買い物 (競合コピー "},
        {"a long name, deleted", long_name, {"items_trash", "items_delete_permanently"}, "長長長長"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Item note = add_item(library(), {.file_name = "メモ.md", .content = "元"});
        const Json kept = ok("note_keep_outside", {{"id", note.id}, {"content", "打った行"}, {"name", c.name}, {"ext", "md"}});
        for (const char* step : c.steps) ok(step, {{"ids", Json::array({note.id})}});
        const Json copy = ok("kept_text_restore", {{"file", kept["file"]}});
        EXPECT_EQ(ok("note_read", {{"id", copy["id"]}}), "打った行");
        EXPECT_EQ(copy["displayName"].get<std::string>().rfind(c.title_start, 0), 0u) << copy["displayName"];
        EXPECT_FALSE(fs::exists(kept["path"].get<std::string>()));
        EXPECT_EQ(ok("kept_texts_list"), Json::array());
    }
}

// Nowhere to keep it (the state folder cannot be made): an error, and nothing claims success.
TEST_F(KeptTextsCommands, NowhereToKeepItIsAnError) {
    write_file(h.dir / "blocked", "a file where the state folder would be");
    h.host.set_state_dir(h.dir / "blocked");
    EXPECT_EQ(err("note_keep_outside", {{"id", "x"}, {"content", "打った行"}})["code"], "io");
    EXPECT_EQ(err("kept_texts_list")["code"], "io");
    EXPECT_EQ(read_file(h.dir / "blocked"), "a file where the state folder would be");
}

}  // namespace
}  // namespace tamsorel::testing
