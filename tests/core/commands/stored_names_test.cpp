// Names that the user types are stored and shown as given, except that U+0000 is refused
// everywhere: it would cut the name short in file names and C interfaces.

#include "library_builder.h"
#include "open_library_test.h"
#include "test_files.h"

#include "app/args.h"
#include "services/name_rules.h"

#include <filesystem>

namespace tamsorel::testing {
namespace {

using StoredNamesTest = OpenLibraryTest;

// Eight naming commands each refuse three names: NUL in the middle, NUL alone, and NUL between
// spaces, which trimming does not hide. The counts then show only the four setup rows, each under
// its first name.
TEST_F(StoredNamesTest, NulInAnyNameIsRefusedAndNothingIsStored) {
    const std::string tag = create_tag("Photo");
    const std::string group = ok("tag_group_create", {{"name", "Trips"}})["id"];
    const std::string filter = ok("smart_filter_create", {{"name", "All"}, {"query", "{}"}})["id"];
    const std::string item = add_item(library(), {.file_name = "memo.txt"}).id;

    // The length 3 is needed, because the const char* constructor would stop at the NUL.
    const std::string nul("a\0b", 3);
    for (const std::string& name : {nul, std::string("\0", 1), std::string(" \0 ", 3)}) {
        struct Case { const char* command; Json args; };
        const Case cases[] = {
            {"tag_create", {{"name", name}}},
            {"tag_rename", {{"id", tag}, {"name", name}}},
            {"tag_group_create", {{"name", name}}},
            {"tag_group_rename", {{"id", group}, {"name", name}}},
            {"smart_filter_create", {{"name", name}, {"query", "{}"}}},
            {"smart_filter_rename", {{"id", filter}, {"name", name}}},
            {"note_create", {{"title", name}}},
            {"item_rename", {{"id", item}, {"name", name}}},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(refused(c.command, c.args), kNameHasNulMessage) << c.command;
        }
    }
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM tags"), 1);
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM tag_groups"), 1);
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM smart_filters"), 1);
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM items"), 1);
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM tags WHERE name = 'Photo'"), 1);
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM tag_groups WHERE name = 'Trips'"), 1);
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM smart_filters WHERE name = 'All'"), 1);
    // The display name is "memo", the file name without its extension.
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM items WHERE display_name = 'memo'"), 1);
    // The refused note_create left no folder behind.
    EXPECT_TRUE(std::filesystem::is_empty(root / "files")) << "no note folder was made";
}

// A path is cut at U+0000 by the system, so it would name another file or folder: every path
// argument holding one is refused before anything is looked up, made or started.
TEST_F(StoredNamesTest, NulInAnyPathIsRefusedBeforeAnyCall) {
    const std::string item = add_item(library(), {.file_name = "memo.txt"}).id;
    const std::filesystem::path file = h.dir / "a.txt";
    write_file(file, "a");
    const std::string cut(1, '\0');
    // Cut at the NUL, the OS would see a.tamsorel, a different path from the whole string.
    const std::string lib = (h.dir / "a.tamsorel").string() + cut + "/../b.tamsorel";
    struct Case { const char* command; Json args; };
    const Case cases[] = {
        {"library_create", {{"path", lib}}},
        {"library_open", {{"path", lib}}},
        {"library_recent_remove", {{"path", lib}}},
        {"items_import", {{"paths", {file.string(), file.string() + cut + ".png"}}}},
        {"items_export", {{"ids", {item}}, {"destDir", h.dir.path().string() + cut + "x"}}},
        {"item_open_with", {{"id", item}, {"appPath", "/bin/true" + cut + "x"}}},
    };
    // Every command gives the same kPathHasNulMessage.
    for (const auto& c : cases) EXPECT_EQ(refused(c.command, c.args), kPathHasNulMessage) << c.command;
    // items_import got one good path and one bad path. The whole call was refused, so even the
    // good one added nothing.
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM items"), 1) << "nothing was imported, not even the good path";
    // library_create made no folder at the part before the NUL.
    EXPECT_FALSE(std::filesystem::exists(h.dir / "a.tamsorel"));
    // item_open_with launched nothing.
    EXPECT_TRUE(h.host.opened().empty());
}

}  // namespace
}  // namespace tamsorel::testing
