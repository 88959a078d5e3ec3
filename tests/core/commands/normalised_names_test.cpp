// Text that looks the same is the same: names, tags and search texts written decomposed (as
// macOS writes file names) or composed (as an input method types them) are stored, compared
// and searched in NFC, in a new library and in one written before.

#include "normalisation_pairs.h"
#include "open_library_test.h"

#include "services/library_content/nfc_names.h"
#include "metadata/text_files.h"
#include "util/concat.h"
#include "util/unicode.h"

#include <algorithm>
#include <set>

namespace tamsorel::testing {
namespace {
namespace fs = std::filesystem;

class NormalisedNamesTest : public OpenLibraryTest {
protected:
    // The ids items_query finds for `text`, in id order.
    std::vector<std::string> search(const std::string& text) {
        std::vector<std::string> ids = ids_of(query({{"filter", {{"text", text}}}}));
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    // The names of the entries of a folder.
    static std::set<std::string> names_in(const fs::path& dir) {
        std::set<std::string> names;
        for (const auto& entry : entries_of(dir)) names.insert(entry.filename().string());
        return names;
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
        EXPECT_EQ(names_in(files_dir(id)), std::set<std::string>{pair.nfc + ".txt"}) << pair.what;
        EXPECT_EQ(read_file(files_dir(id) / (pair.nfc + ".txt")), content) << pair.what;

        EXPECT_EQ(search(pair.nfc), std::vector<std::string>{id}) << pair.what << " typed composed";
        EXPECT_EQ(search(pair.nfd), std::vector<std::string>{id}) << pair.what << " typed decomposed";
        EXPECT_EQ(fts_find(library(), pair.nfc + ".txt"), std::vector<std::string>{id})
            << pair.what << ": file name indexed";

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
    const auto pairs = static_cast<int64_t>(normalisation_pairs().size());
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM tags"), 2 * pairs);
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM tag_groups"), pairs);
    for (const auto& pair : normalisation_pairs()) {
        EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM smart_filters WHERE name = ?1", {pair.nfc}), 1)
            << pair.what;
    }
}

TEST_F(NormalisedNamesTest, RenamesAndNotesTakeTheirTitlesComposed) {
    for (const auto& pair : normalisation_pairs()) {
        const Item item = add_item(library(), {.file_name = std::string("old ") + pair.what + ".txt",
                                               .content = std::string("text of ") + pair.what});
        Json renamed = ok("item_rename", {{"id", item.id}, {"name", pair.nfd}});
        EXPECT_EQ(renamed["displayName"], pair.nfc) << pair.what;
        EXPECT_EQ(renamed["fileName"], pair.nfc + ".txt") << pair.what;
        EXPECT_EQ(names_in(files_dir(item.id)), std::set<std::string>{pair.nfc + ".txt"}) << pair.what;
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

// A library as an older program left it: names, tags and the full-text index as written, some
// decomposed. Opening it brings it to NFC once.
class OldLibraryTest : public NormalisedNamesTest {
protected:
    void SetUp() override {
        NormalisedNamesTest::SetUp();
        // Only the step under test runs at the next open.
        run_sql(library(),
                "INSERT INTO meta (key, value) VALUES ('text_content_backfilled', '1'), ('exif_gps_backfilled', '1')");
    }
    // An item as an older program stored it: display and file name as on disk, its full-text
    // row holding exactly those texts and its body.
    Item old_item(const std::string& file_name, const std::string& content) {
        Item item = add_item(library(), {.file_name = file_name, .content = content});
        index_as_stored(item.id, is_text_extension(item.ext) ? content : std::string());
        return item;
    }
    // The item's full-text row rewritten with its names as its row holds them now.
    void index_as_stored(const std::string& id, const std::string& body) {
        run_sql(library(), "DELETE FROM items_fts WHERE rowid = (SELECT rowid FROM items_fts_map WHERE item_id = ?1)",
                {id});
        run_sql(library(),
                "INSERT INTO items_fts (rowid, display_name, file_name, memo, body) "
                "SELECT m.rowid, i.display_name, i.file_name, '', ?2 FROM items i "
                "JOIN items_fts_map m ON m.item_id = i.id WHERE i.id = ?1",
                {id, body});
    }
    std::string old_tag(const std::string& id, const std::string& name, int64_t created_at) {
        run_sql(library(), "INSERT INTO tags (id, name, created_at, last_used_at) VALUES (?1, ?2, ?3, ?3)",
                {id, name, std::to_string(created_at)});
        return id;
    }
    void reopen() {
        const fs::path path = root;
        close_library();
        ok("library_open", {{"path", path.string()}});
        h.wait_idle();
    }
};

TEST_F(OldLibraryTest, OpeningBringsNamesToNfcMergesTwinTagsAndKeepsFilesFound) {
    struct Old {
        const NormalisationPair* pair;
        Item nfd_item, nfc_item, nfd_body;
        std::string older_tag, newer_tag;
    };
    std::vector<Old> olds;
    int n = 0;
    for (const auto& pair : normalisation_pairs()) {
        Old o{&pair, {}, {}, {}, {}, {}};
        ++n;
        o.nfd_item = old_item(pair.nfd + ".md", "decomposed " + pair.nfd + "の話 " + std::to_string(n));
        o.nfc_item = old_item(concat("x", std::to_string(n), ".png"), concat("picture ", std::to_string(n)));
        run_sql(library(), "UPDATE items SET display_name = ?2 WHERE id = ?1", {o.nfc_item.id, pair.nfc + " 写真"});
        index_as_stored(o.nfc_item.id, "");
        // A name in plain letters, a text written decomposed.
        o.nfd_body = old_item(concat("plain", std::to_string(n), ".txt"), "plain " + pair.nfd + "です " + std::to_string(n));
        // Twin tags, each on one item; the older is written decomposed or composed in turn.
        const bool nfd_older = n % 2 == 1;
        o.older_tag = old_tag(concat("t", std::to_string(n), "a"), nfd_older ? pair.nfd : pair.nfc, 1000 + n);
        o.newer_tag = old_tag(concat("t", std::to_string(n), "b"), nfd_older ? pair.nfc : pair.nfd, 2000 + n);
        run_sql(library(), "INSERT INTO item_tags (item_id, tag_id) VALUES (?1, ?2), (?3, ?4)",
                {o.nfd_item.id, o.older_tag, o.nfc_item.id, o.newer_tag});
        run_sql(library(), "INSERT INTO tag_groups (id, name) VALUES (?1, ?2)", {concat("g", std::to_string(n)), pair.nfd});
        run_sql(library(), "INSERT INTO smart_filters (id, name, query, created_at) VALUES (?1, ?2, '{}', 1)",
                {concat("f", std::to_string(n)), pair.nfd});
        olds.push_back(std::move(o));
    }
    ASSERT_EQ(search(olds[0].pair->nfc), std::vector<std::string>{olds[0].nfc_item.id}) << "not found before";

    reopen();
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM meta WHERE key = 'names_nfc_backfilled' AND value = '1'"), 1);
    for (const auto& o : olds) {
        const NormalisationPair& pair = *o.pair;
        // One tag, the older, named NFC, on both items.
        Json tag = listed_tag(o.older_tag);
        EXPECT_EQ(tag["name"], pair.nfc) << pair.what;
        EXPECT_EQ(tag["itemCount"], 2) << pair.what;
        EXPECT_TRUE(listed_tag(o.newer_tag).is_null()) << pair.what;
        EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM tag_groups WHERE name = ?1", {pair.nfc}), 1)
            << pair.what;
        EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM smart_filters WHERE name = ?1", {pair.nfc}), 1)
            << pair.what;

        // The display name is NFC; the file keeps its name on disk and the row names it exactly.
        const Item stored = find_item(library(), o.nfd_item.id).value();
        EXPECT_EQ(stored.display_name, pair.nfc) << pair.what;
        EXPECT_EQ(stored.file_name, pair.nfd + ".md") << pair.what;
        EXPECT_TRUE(entry_exists(files_dir(stored.id) / stored.file_name)) << pair.what;
        EXPECT_EQ(ok("note_read", {{"id", stored.id}}).get<std::string>().substr(0, 11), "decomposed ") << pair.what;

        // Both names; from three characters on, the decomposed text too.
        std::vector<std::string> named = {o.nfd_item.id, o.nfc_item.id};
        if (count_chars(pair.nfc) >= 3) named.push_back(o.nfd_body.id);
        std::sort(named.begin(), named.end());
        EXPECT_EQ(search(pair.nfc), named) << pair.what << " typed composed";
        EXPECT_EQ(search(pair.nfd), named) << pair.what << " typed decomposed";
        EXPECT_EQ(search(pair.nfc + "の話"), std::vector<std::string>{o.nfd_item.id}) << pair.what << ": body";
        EXPECT_EQ(search(pair.nfc + "です"), std::vector<std::string>{o.nfd_body.id}) << pair.what << ": body only";
        EXPECT_EQ(ok("items_query", {{"filter", {{"tagIds", {o.older_tag}}}}})["total"], 2) << pair.what;
    }
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM items_fts_map"),
              count_rows(library(), "SELECT COUNT(*) FROM items"));
    // The refresh after the open saw no stored file changed.
    for (const auto& e : h.host.events()) EXPECT_NE(e.name, "items:refreshed") << e.payload;
}

TEST_F(OldLibraryTest, AGroupOrFilterWhoseNameIsTakenKeepsItsName) {
    const auto& pair = normalisation_pairs().front();
    run_sql(library(), "INSERT INTO tag_groups (id, name) VALUES ('g1', ?1), ('g2', ?2)", {pair.nfc, pair.nfd});
    run_sql(library(),
            "INSERT INTO smart_filters (id, name, query, created_at) VALUES ('f1', ?1, '{}', 1), ('f2', ?2, '{}', 2)",
            {pair.nfc, pair.nfd});
    reopen();
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM tag_groups WHERE id = 'g2' AND name = ?1", {pair.nfd}), 1);
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM smart_filters WHERE id = 'f2' AND name = ?1", {pair.nfd}), 1);
}

TEST_F(OldLibraryTest, AStepStoppedAfterItsFirstBatchIsFinishedByTheNextOpen) {
    const auto& pair = normalisation_pairs().front();
    std::vector<Item> items;
    for (int i = 0; i < 3; ++i) items.push_back(old_item(pair.nfd + std::to_string(i) + ".txt", "body " + std::to_string(i)));
    old_tag("t1", pair.nfd, 1);
    old_tag("t2", pair.nfc, 2);
    old_tag("t3", "Cafe\u0301", 3);
    old_tag("t4", "CAF\u00E9", 4);  // the same name but for ASCII letter case
    // Stands for a crash: the write of the second batch of items fails, after the tags and the
    // first item are committed.
    run_sql(library(), "CREATE TRIGGER stop BEFORE UPDATE OF display_name ON items WHEN NEW.id = '" + items[1].id +
                           "' BEGIN SELECT RAISE(ABORT, 'stopped'); END");
    Status stopped = backfill_nfc_names(library(), 1);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM tags"), 2);
    EXPECT_EQ(find_item(library(), items[0].id).value().display_name, pair.nfc + "0");
    EXPECT_EQ(find_item(library(), items[1].id).value().display_name, pair.nfd + "1");
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM meta WHERE key = 'names_nfc_backfilled'"), 0);

    run_sql(library(), "DROP TRIGGER stop");
    reopen();
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM meta WHERE key = 'names_nfc_backfilled'"), 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(find_item(library(), items[i].id).value().display_name, pair.nfc + std::to_string(i));
        EXPECT_EQ(fts_find(library(), pair.nfc + std::to_string(i)), std::vector<std::string>{items[i].id});
    }
    EXPECT_EQ(listed_tag("t1")["name"], pair.nfc);
    EXPECT_EQ(listed_tag("t3")["name"], "Caf\u00E9");
    EXPECT_EQ(count_rows(library(), "SELECT COUNT(*) FROM tags"), 2);
}

}  // namespace
}  // namespace tamsorel::testing
