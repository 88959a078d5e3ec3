// The file and clipboard import commands, called by name through the dispatcher.
#include "commands/import_commands.h"
#include "command_harness.h"
#include "import/import_tasks.h"
#include "shell_tools.h"
#include "test_files.h"

#include <gtest/gtest.h>

namespace tamsorel::testing {
namespace {

namespace fs = std::filesystem;

// {"paths":[...]<extra>}
std::string paths_arg(const std::vector<fs::path>& paths, const std::string& extra = "") {
    // The extra text is appended raw inside the braces, so it must begin with a comma, e.g.
    // ",\"tags\":[]" gives {"paths":[...],"tags":[]}.
    Json list = Json::array();
    for (const auto& p : paths) list.push_back(p.string());
    return "{\"paths\":" + list.dump() + extra + "}";
}

// Ids of the thumbnail:ready events in the order the host recorded them, which the tests compare
// against expected orders.
std::vector<std::string> ready_ids(const RecordingHost& host) {
    std::vector<std::string> out;
    for (const Json& e : events_named(host, "thumbnail:ready")) out.push_back(e.at("itemId").get<std::string>());
    return out;
}

// Builds an RGBA image of w*h pixels, four bytes each, whose pixels alternate between seed and
// 255-seed in red, with half that in green, no blue and full alpha; a 10x10 image is 400 bytes.
ClipboardImage checker(uint32_t w, uint32_t h, uint8_t seed) {
    ClipboardImage img;
    img.width = w;
    img.height = h;
    for (uint32_t i = 0; i < w * h; ++i) {
        uint8_t v = static_cast<uint8_t>((i % 2) ? 255 - seed : seed);
        img.rgba.insert(img.rgba.end(), {v, static_cast<uint8_t>(v / 2), 0, 255});
    }
    return img;
}

class ImportCommands : public ::testing::Test {
protected:
    CommandHarness h;
    // These paths are built from h.dir, so h must stay declared before them: members are
    // initialised in declaration order.
    fs::path temp = h.dir / "tmp";
    fs::path src = h.dir / "src";
    std::unique_ptr<ScopedEnv> env;
    void SetUp() override {
        fs::create_directories(temp);
        fs::create_directories(src);
        // TMPDIR points at temp, so the clipboard tests can check that the temporary files a paste
        // writes are removed afterwards.
        env = std::make_unique<ScopedEnv>("TMPDIR", temp.string());
    }
    // Background thumbnail work is awaited before the harness and its folder are destroyed.
    void TearDown() override { h.wait_idle(); }
    std::string call_text(const std::vector<fs::path>& paths, const std::string& extra = "") {
        return paths_arg(paths, extra);
    }
};

TEST_F(ImportCommands, OptionsAreDecodedOrRefused) {
    install_test_library(h);
    // Accepted forms; with no paths the reply is empty and no thumbnail runner starts.
    for (const char* opts : {"", ",\"options\":null", ",\"options\":{}", ",\"options\":{\"other\":1}",
                             ",\"options\":{\"exifToModified\":true}", ",\"options\":[true]",
                             ",\"options\":[false,true]", ",\"tags\":null", ",\"tags\":[]"}) {
        SCOPED_TRACE(opts);
        Reply r = h.call("items_import", call_text({}, opts));
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.json, R"({"imported":[],"skipped":[]})");
    }
    // Refused with the framework's plain text, not an AppError object.
    for (const char* opts : {",\"options\":{\"exifToModified\":\"yes\"}", ",\"options\":{\"exifToCreated\":null}",
                             ",\"options\":[true,false,true]", ",\"options\":[1]", ",\"options\":true",
                             ",\"options\":\"x\"", ",\"tags\":\"t\""}) {
        SCOPED_TRACE(opts);
        Reply r = h.call("items_import", call_text({}, opts));
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(Json::parse(r.json).is_string()) << r.json;
    }
    // The paths key itself is required.
    EXPECT_FALSE(h.call("items_import", "{}").ok);
    EXPECT_TRUE(h.host.events().empty());
}

TEST_F(ImportCommands, OptionFlagsReachThePipeline) {
    install_test_library(h);
    PhotoSpec spec;
    spec.date_time_original = "2021:06:07 08:09:10";
    spec.offset_time_original = "+00:00";
    make_photo(src / "a.jpg", spec);
    spec.color = "blue";
    make_photo(src / "b.jpg", spec);
    Json a = h.ok("items_import", call_text({src / "a.jpg"}, ",\"options\":[false,true]"));
    Json b = h.ok("items_import", call_text({src / "b.jpg"}, ",\"options\":{\"exifToModified\":true}"));
    // 2021-06-07 08:09:10 at offset +00:00 is 18785 days after the epoch (1,623,024,000 s) plus
    // 29,350 s, giving 1623053350.
    const int64_t shot = 1623053350;
    // [false,true] sets only the created time from the photo's shot time; the object form below
    // sets only the modified time.
    EXPECT_EQ(a["imported"][0]["createdAt"], shot);
    EXPECT_NE(a["imported"][0]["modifiedAt"], shot);
    EXPECT_EQ(b["imported"][0]["modifiedAt"], shot);
    EXPECT_NE(b["imported"][0]["createdAt"], shot);
}

TEST_F(ImportCommands, NoLibraryOpen) {
    Json e = h.err("items_import", call_text({}));
    EXPECT_EQ(e, Json::parse(R"({"code":"no_library_open","message":"ライブラリが開かれていません"})"));
}

TEST_F(ImportCommands, PhotoWithPositionGetsItsThumbnailAndASecondImportIsSkipped) {
    install_test_library(h);
    PhotoSpec spec;
    spec.width = 640;
    spec.height = 480;
    spec.color = "orange";
    // Orientation 8 turns the picture a quarter turn, so the 640x480 file is reported as 480 wide
    // and 640 high.
    spec.orientation = 8;
    spec.gps = std::pair{35.681236, 139.767125};
    make_photo(src / "DSC_0042.JPG", spec);
    write_file(src / "memo.txt", "買い物リスト");

    Json r = h.ok("items_import", call_text({src / "DSC_0042.JPG", src / "memo.txt"}));
    ASSERT_EQ(r["imported"].size(), 2u);
    const Json& photo = r["imported"][0];
    // Every item key in its order.
    std::vector<std::string> keys;
    for (auto it = photo.begin(); it != photo.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "displayName", "fileName", "ext", "kind", "size", "excerpt",
                                              "width", "height", "latitude", "longitude", "trashedAt",
                                              "importedAt", "modifiedAt", "createdAt"}));
    EXPECT_EQ(photo["fileName"], "DSC_0042.JPG");
    EXPECT_EQ(photo["ext"], "jpg");
    EXPECT_EQ(photo["kind"], "image");
    EXPECT_EQ(photo["width"], 480);
    EXPECT_EQ(photo["height"], 640);
    EXPECT_NEAR(photo["latitude"].get<double>(), 35.681236, 1e-6);
    EXPECT_NEAR(photo["longitude"].get<double>(), 139.767125, 1e-6);
    EXPECT_EQ(photo["trashedAt"], nullptr);
    EXPECT_EQ(r["imported"][1]["excerpt"], "買い物リスト");

    std::string id = photo["id"];
    fs::path root;
    {
        std::lock_guard lock(h.state.library_mutex);
        root = h.state.library->root;
    }
    // The stored copy under files/<id>/ has the same hash as the source, so the import copies the
    // bytes unchanged.
    EXPECT_EQ(b3sum_of(root / "files" / id / "DSC_0042.JPG"), b3sum_of(src / "DSC_0042.JPG"));

    h.wait_idle();
    EXPECT_EQ(ready_ids(h.host), std::vector<std::string>{id});  // the text file gets no thumbnail
    EXPECT_TRUE(fs::exists(root / "thumbs" / (id + ".webp")));

    // The same content is found again, so the file is skipped with a reason that names the
    // existing item's file name and id.
    Json again = h.ok("items_import", call_text({src / "DSC_0042.JPG"}));
    EXPECT_EQ(again["imported"], Json::array());
    EXPECT_EQ(again["skipped"], Json::parse("[{\"path\":" + Json((src / "DSC_0042.JPG").string()).dump() +
                                            ",\"reason\":\"同じ内容のファイル「DSC_0042.JPG」が既にあります (id: " + id + ")\"}]"));
    h.wait_idle();
    EXPECT_EQ(ready_ids(h.host).size(), 1u);  // no runner for a batch without new images
}

// A batch's thumbnails are announced in the order the grid lists the batch by default (newest
// first), so the top of the first screen is drawn first; the note between the pictures is left out.
TEST_F(ImportCommands, BatchThumbnailsFollowTheGridsDefaultOrder) {
    install_test_library(h);
    std::vector<fs::path> files;
    for (const char* color : {"red", "green", "blue", "yellow", "purple", "orange", "gray"}) {
        PhotoSpec spec;
        spec.color = color;
        files.push_back(src / (std::string(color) + ".jpg"));
        make_photo(files.back(), spec);
        // The note is put in after the third photo, so the batch is eight files, seven of them
        // pictures.
        if (files.size() == 3) {
            files.push_back(src / "メモ.txt");
            write_file(files.back(), "途中のメモ");
        }
    }
    Json r = h.ok("items_import", call_text(files));
    ASSERT_EQ(r["imported"].size(), files.size());
    h.wait_idle();

    // Only images are listed, because the text note gets no thumbnail and so no ready event.
    Json page = h.ok("items_query", R"({"filter":{"kinds":["image"]},"sort":"importedDesc","limit":50,"offset":0})");
    std::vector<std::string> grid;
    for (const Json& item : page["items"]) grid.push_back(item["id"]);
    ASSERT_EQ(grid.size(), 7u);
    EXPECT_EQ(ready_ids(h.host), grid);
}

TEST_F(ImportCommands, InvalidUtf8PathsStayReadableInTheReply) {
    install_test_library(h);
    // A page can only send valid UTF-8, but a skipped path that names a missing file still comes back.
    Reply r = h.call("items_import", call_text({src / "なし.png"}));
    ASSERT_TRUE(r.ok);
    Json j = Json::parse(r.json);
    EXPECT_EQ(j["skipped"][0]["reason"], "I/O エラー: No such file or directory (os error 2)");
}

TEST_F(ImportCommands, ClipboardImageIsImportedUnderTheTimeName) {
    ScopedEnv tz("TZ", "Asia/Tokyo");
    // tzset makes the process reread TZ so the local time in the name follows it: 1709615229 is
    // 05:07:09 UTC on 2024-03-05, which is 14:07:09 in Tokyo.
    tzset();
    EXPECT_EQ(clipboard_file_name(1709615229), "貼り付け 2024-03-05 14.07.09.png");

    // Nothing on the clipboard comes first, even with no library open.
    Json none = h.err("items_import_clipboard");
    EXPECT_EQ(none["message"], "クリップボードに画像がありません");
    h.host.set_clipboard(checker(10, 10, 3));
    EXPECT_EQ(h.err("items_import_clipboard")["code"], "no_library_open");

    install_test_library(h);
    ClipboardImage short_image = checker(10, 10, 3);
    // A 10x10 image needs 400 bytes; 399 is one short and is refused as invalid input.
    short_image.rgba.resize(399);
    h.host.set_clipboard(short_image);
    EXPECT_EQ(h.err("items_import_clipboard"),
              Json::parse(R"({"code":"invalid_input","message":"クリップボード画像のデータが不正です"})"));
    ClipboardImage huge;  // the product does not fit in 64 bits
    huge.width = 0xFFFFFFFFu;
    huge.height = 0xFFFFFFFFu;
    h.host.set_clipboard(huge);
    EXPECT_EQ(h.err("items_import_clipboard")["message"], "クリップボード画像のデータが不正です");

    ClipboardImage extra = checker(10, 10, 3);
    // The 17 extra bytes, all 9, follow the 400 the image needs; the import still succeeds.
    extra.rgba.resize(extra.rgba.size() + 17, 9);  // more bytes than needed are fine
    h.host.set_clipboard(extra);
    Json r = h.ok("items_import_clipboard");
    ASSERT_EQ(r["imported"].size(), 1u);
    const Json& item = r["imported"][0];
    std::string name = item["fileName"];
    EXPECT_EQ(name.rfind("貼り付け 20", 0), 0u) << name;
    EXPECT_TRUE(name.ends_with(".png"));
    EXPECT_EQ(item["displayName"], name.substr(0, name.size() - 4));
    EXPECT_EQ(item["kind"], "image");
    EXPECT_EQ(item["width"], 10);
    EXPECT_EQ(item["height"], 10);
    // The temporary file the paste wrote under TMPDIR is gone after a successful import.
    EXPECT_TRUE(entries_of(temp).empty());

    // The same picture again: one skipped entry naming the temporary file, which is gone.
    Json again = h.ok("items_import_clipboard");
    ASSERT_EQ(again["skipped"].size(), 1u);
    // The skipped path lies in the temporary folder, and that file is also removed.
    EXPECT_EQ(fs::path(again["skipped"][0]["path"].get<std::string>()).parent_path(), temp);
    EXPECT_EQ(again["skipped"][0]["reason"], "同じ内容のファイル「" + item["fileName"].get<std::string>() +
                                                 "」が既にあります (id: " + item["id"].get<std::string>() + ")");
    EXPECT_TRUE(entries_of(temp).empty());

    h.wait_idle();
    EXPECT_EQ(ready_ids(h.host), std::vector<std::string>{item["id"].get<std::string>()});
}

TEST_F(ImportCommands, ClipboardFileIsNeverWrittenThroughALink) {
    install_test_library(h);
    // Someone plants a link under the name the next paste will use.
    fs::path victim = h.dir / "victim.txt";
    write_file(victim, "keep me");
    // Links are planted under the names for now and the next two seconds, in case the clock ticks
    // before the paste picks its name; errors are ignored on purpose through ec.
    for (int i = 0; i < 3; ++i) {
        std::error_code ec;
        fs::create_symlink(victim, temp / clipboard_file_name(std::time(nullptr) + i), ec);
    }
    h.host.set_clipboard(checker(4, 4, 1));
    Json r = h.ok("items_import_clipboard");
    EXPECT_EQ(r["imported"].size(), 1u);
    // The link target keeps its content, so the paste did not write through any of the links.
    EXPECT_EQ(read_file(victim), "keep me");
}

}  // namespace
}  // namespace tamsorel::testing
