// Text that looks the same is the same: names, tags and search texts written decomposed (as
// macOS writes file names) or composed (as an input method types them) are stored, compared
// and searched in NFC.

#include "items_fixture.h"
#include "normalisation_pairs.h"


#include <algorithm>
#include <set>

namespace tamsorel::testing {
namespace {
namespace fs = std::filesystem;

class NormalisedNamesTest : public ItemsTest {
protected:
    // The ids items_query finds for `text`, in id order.
    std::vector<std::string> search(const std::string& text) {
        Json page = ok("items_query", {{"filter", {{"text", text}}}});
        std::vector<std::string> ids;
        for (const auto& item : page["items"]) ids.push_back(item["id"]);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // The names of the entries of a folder.
    static std::set<std::string> entries(const fs::path& dir) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
        return names;
    }
    std::string create_tag(const std::string& name) { return ok("tag_create", {{"name", name}})["id"]; }
    // The tags_list entry of a tag (null when it is not listed).
    Json listed_tag(const std::string& id) {
        for (const auto& tag : ok("tags_list")) {
            if (tag["id"] == id) return tag;
        }
        return nullptr;
    }
    // The message of a call refused as invalid input.
    std::string refused(const std::string& name, const Json& args) {
        Json e = err(name, args);
        EXPECT_EQ(e["code"], "invalid_input") << name;
        return e["message"];
    }
};

TEST_F(NormalisedNamesTest, FileNamedDecomposedIsStoredComposedAndFoundByEitherForm) {
    TempDir sources;
    TempDir dest;
    int n = 0;
    for (const auto& pair : normalisation_pairs()) {
        const fs::path source = sources / (pair.nfd + ".txt");
        const std::string content = "contents " + std::to_string(++n);
        write_file(source, content);
        Json report = ok("items_import", {{"paths", {source.string()}}});
        ASSERT_EQ(report["imported"].size(), 1u) << pair.what << report.dump();
        const Json& item = report["imported"][0];
        const std::string id = item["id"];
        EXPECT_EQ(item["fileName"], pair.nfc + ".txt") << pair.what;
        EXPECT_EQ(item["displayName"], pair.nfc) << pair.what;
        // The stored copy has the name the database gives it, and only that one.
        EXPECT_EQ(entries(files_dir(id)), std::set<std::string>{pair.nfc + ".txt"}) << pair.what;
        EXPECT_EQ(read_file(files_dir(id) / (pair.nfc + ".txt")), content) << pair.what;

        EXPECT_EQ(search(pair.nfc), std::vector<std::string>{id}) << pair.what << " typed composed";
        EXPECT_EQ(search(pair.nfd), std::vector<std::string>{id}) << pair.what << " typed decomposed";
        EXPECT_EQ(fts_find(pair.nfc + ".txt"), std::vector<std::string>{id}) << pair.what << ": file name indexed";

        // Opened from the library; exported under the name as stored.
        ok("item_open_external", {{"id", id}});
        ASSERT_FALSE(h.host.opened().empty());
        EXPECT_EQ(h.host.opened().back(), files_dir(id) / (pair.nfc + ".txt"));
        ok("items_export", {{"ids", {id}}, {"destDir", dest.path().string()}});
        EXPECT_EQ(read_file(dest / (pair.nfc + ".txt")), content) << pair.what;
    }
    h.wait_idle();
}

TEST_F(NormalisedNamesTest, TagsGroupsAndFiltersTypedInEitherFormAreOneName) {
    for (const auto& pair : normalisation_pairs()) {
        // Created decomposed, found composed (and the other way round): one tag, stored NFC.
        const std::string tag = create_tag(pair.nfd);
        EXPECT_EQ(create_tag(pair.nfc), tag) << pair.what;
        EXPECT_EQ(listed_tag(tag)["name"], pair.nfc) << pair.what;
        const std::string other = create_tag(pair.nfc + " 2");
        EXPECT_EQ(refused("tag_rename", {{"id", other}, {"name", "  " + pair.nfd}}), "タグ「" + pair.nfc + "」は既に存在します")
            << pair.what;

        const Json group = ok("tag_group_create", {{"name", pair.nfd}});
        EXPECT_EQ(group["name"], pair.nfc) << pair.what;
        EXPECT_EQ(ok("tag_group_create", {{"name", pair.nfc}})["id"], group["id"]) << pair.what;

        const Json filter = ok("smart_filter_create", {{"name", pair.nfc}, {"query", "{}"}});
        EXPECT_EQ(refused("smart_filter_create", {{"name", pair.nfd}, {"query", "{}"}}),
                  "同名のスマートフィルタがあります: " + pair.nfc)
            << pair.what;
        const Json renamed = ok("smart_filter_create", {{"name", pair.nfc + " 2"}, {"query", "{}"}});
        EXPECT_EQ(refused("smart_filter_rename", {{"id", renamed["id"]}, {"name", pair.nfd}}),
                  "同名のスマートフィルタがあります: " + pair.nfc)
            << pair.what;
        ok("smart_filter_rename", {{"id", filter["id"]}, {"name", pair.nfd}});
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), 2 * static_cast<int64_t>(normalisation_pairs().size()));
    EXPECT_EQ(count("SELECT COUNT(*) FROM tag_groups"), static_cast<int64_t>(normalisation_pairs().size()));
    for (const auto& pair : normalisation_pairs()) {
        EXPECT_EQ(count("SELECT COUNT(*) FROM smart_filters WHERE name = ?1", {pair.nfc}), 1) << pair.what;
    }
}

TEST_F(NormalisedNamesTest, RenamesAndNotesTakeTheirTitlesComposed) {
    for (const auto& pair : normalisation_pairs()) {
        const Item item = add_item(std::string("old ") + pair.what + ".txt", std::string("text of ") + pair.what);
        Json renamed = ok("item_rename", {{"id", item.id}, {"name", pair.nfd}});
        EXPECT_EQ(renamed["displayName"], pair.nfc) << pair.what;
        EXPECT_EQ(renamed["fileName"], pair.nfc + ".txt") << pair.what;
        EXPECT_EQ(entries(files_dir(item.id)), std::set<std::string>{pair.nfc + ".txt"}) << pair.what;
        EXPECT_EQ(search(pair.nfc), std::vector<std::string>{item.id}) << pair.what;

        Json note = ok("note_create", {{"title", pair.nfd}});
        EXPECT_EQ(note["displayName"], pair.nfc) << pair.what;
        EXPECT_EQ(note["fileName"], pair.nfc + ".md") << pair.what;
        EXPECT_TRUE(entry_exists(files_dir(note["id"]) / (pair.nfc + ".md"))) << pair.what;
    }
}

TEST_F(NormalisedNamesTest, TextWrittenInOneFormIsFoundByTheOther) {
    for (const auto& pair : normalisation_pairs()) {
        // A note saved decomposed and one saved composed; the files keep what was written.
        Json nfd_note = ok("note_create", {{"title", std::string("d ") + pair.what}});
        Json nfc_note = ok("note_create", {{"title", std::string("c ") + pair.what}});
        ok("note_write", {{"id", nfd_note["id"]}, {"content", "本文 " + pair.nfd + "の話"}});
        ok("note_write", {{"id", nfc_note["id"]}, {"content", "本文 " + pair.nfc + "の話"}});
        EXPECT_EQ(ok("note_read", {{"id", nfd_note["id"]}}), "本文 " + pair.nfd + "の話") << pair.what;
        std::vector<std::string> both = {nfd_note["id"], nfc_note["id"]};
        std::sort(both.begin(), both.end());
        EXPECT_EQ(search(pair.nfc + "の話"), both) << pair.what << " typed composed";
        EXPECT_EQ(search(pair.nfd + "の話"), both) << pair.what << " typed decomposed";
    }
}

}  // namespace
}  // namespace tamsorel::testing
