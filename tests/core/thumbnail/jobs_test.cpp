// Thumbnail jobs from items, and the runner: one "thumbnail:ready" per finished job in order,
// one Info line per failed job, and the rest of the list still made.

#include "thumb_fixtures.h"
#include "test_support.h"
#include "app/logging.h"
#include "library/library.h"
#include "repository/item.h"
#include "thumbnail/jobs/thumbnail_jobs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tamsorel {
namespace {

using testing::CommandHarness;
using testing::TempDir;

Item item(std::string id, ItemKind kind, std::string file_name, std::string ext, bool trashed = false) {
    Item it;
    it.id = std::move(id);
    it.kind = kind;
    it.file_name = std::move(file_name);
    it.ext = std::move(ext);
    if (trashed) it.trashed_at = 1700000000;
    return it;
}

std::unique_ptr<Library> library_at(const std::filesystem::path& root) {
    return std::make_unique<Library>(root, nullptr, LibraryLock{}, 1);
}

TEST(ThumbnailJobs, BuildersPickImagesAndPdfsInOrder) {
    auto lib = library_at("/libs/A.tamsorel");
    const std::vector<Item> items = {
        item("01a", ItemKind::Image, "photo.JPG", "jpg"),
        item("01b", ItemKind::Note, "note.md", "md"),
        item("01c", ItemKind::Document, "Report.PDF", "pdf"),
        item("01d", ItemKind::Document, "letter.docx", "docx"),
        item("01e", ItemKind::Image, "old.png", "png", true),
        item("01f", ItemKind::Image, "vector.svg", "svg"),
        item("01g", ItemKind::Image, "../escape.png", "png"),
    };
    const std::vector<ThumbnailJob> all = thumbnail_jobs_from_items(items, *lib);
    const std::vector<ThumbnailJob> want = {
        {"01a", "/libs/A.tamsorel/files/01a/photo.JPG", "/libs/A.tamsorel/thumbs/01a.webp"},
        {"01c", "/libs/A.tamsorel/files/01c/Report.PDF", "/libs/A.tamsorel/thumbs/01c.webp"},
        {"01e", "/libs/A.tamsorel/trash/01e/old.png", "/libs/A.tamsorel/thumbs/01e.webp"},
        {"01f", "/libs/A.tamsorel/files/01f/vector.svg", "/libs/A.tamsorel/thumbs/01f.webp"},
    };
    EXPECT_EQ(all, want);

    const std::vector<ThumbnailJob> check = thumbnail_jobs_for_check(items, *lib);
    const std::vector<ThumbnailJob> want_check = {want[0], want[1], want[3]};
    EXPECT_EQ(check, want_check);
}

std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ThumbnailRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("TAMSOREL_PDFIUM");
        ASSERT_TRUE(log::init({false, files.path() / "log.txt"}));
        testing::run_tool({"convert", "-size", "8x4", "xc:red", (files / "a.png").string()});
        std::ofstream(files / "b.svg") << "<svg/>";
        testing::write_pdf(files / "c.pdf", {{600, 900}});
    }
    void TearDown() override { log::init({}); }

    std::vector<ThumbnailJob> jobs() const {
        return {{"01aaaaaaaaaaaaaaaaaaaaaaaa", files / "a.png", files / "thumbs" / "a.webp"},
                {"01bbbbbbbbbbbbbbbbbbbbbbbb", files / "b.svg", files / "thumbs" / "b.webp"},
                {"01cccccccccccccccccccccccc", files / "c.pdf", files / "thumbs" / "c.webp"}};
    }

    TempDir files;
};

TEST_F(ThumbnailRunnerTest, AnnouncesEachThumbnailAndLogsTheFailureBetween) {
    struct Case {
        ThumbnailRunner runner;
        const char* line;
    };
    const Case cases[] = {
        {ThumbnailRunner::Import, "[tamsorel_lib::commands::items][INFO] サムネイル生成をスキップ (01bbbbbbbbbbbbbbbbbbbbbbbb): サムネイル生成に失敗: "},
        {ThumbnailRunner::RefreshExternal, "[tamsorel_lib::commands::items][INFO] サムネイル再生成をスキップ (01bbbbbbbbbbbbbbbbbbbbbbbb): サムネイル生成に失敗: "},
        {ThumbnailRunner::LibraryCheck, "[tamsorel_lib::commands::library][INFO] サムネイル再生成をスキップ (01bbbbbbbbbbbbbbbbbbbbbbbb): サムネイル生成に失敗: "},
    };
    for (const Case& c : cases) {
        CommandHarness h;
        std::filesystem::remove_all(files / "thumbs");
        std::filesystem::remove(files.path() / "log.txt");
        ASSERT_TRUE(log::init({false, files.path() / "log.txt"}));
        h.runtime.spawn([&app = h.app, jobs = jobs(), runner = c.runner]() mutable {
            run_thumbnail_jobs(app, std::move(jobs), runner);
        });
        h.wait_idle();

        const auto events = h.host.events();
        ASSERT_EQ(events.size(), 2u) << c.line;
        EXPECT_EQ(events[0].name, "thumbnail:ready");
        EXPECT_EQ(events[0].payload.dump(), R"({"itemId":"01aaaaaaaaaaaaaaaaaaaaaaaa"})");
        EXPECT_EQ(events[1].name, "thumbnail:ready");
        EXPECT_EQ(events[1].payload.dump(), R"({"itemId":"01cccccccccccccccccccccccc"})");
        EXPECT_TRUE(std::filesystem::exists(files / "thumbs" / "a.webp"));
        EXPECT_TRUE(std::filesystem::exists(files / "thumbs" / "c.webp"));
        EXPECT_FALSE(std::filesystem::exists(files / "thumbs" / "b.webp"));

        const std::string log = read_text(files.path() / "log.txt");
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(log.find("01aaaaaaaaaaaaaaaaaaaaaaaa"), std::string::npos) << log;
    }
}

TEST_F(ThumbnailRunnerTest, TwoArgumentFormIsTheIntegrityCheckRunner) {
    CommandHarness h;
    h.runtime.spawn([&app = h.app, jobs = jobs()]() mutable { run_thumbnail_jobs(app, std::move(jobs)); });
    h.wait_idle();
    EXPECT_EQ(h.host.events().size(), 2u);
    EXPECT_NE(read_text(files.path() / "log.txt").find("[tamsorel_lib::commands::library][INFO] サムネイル再生成をスキップ"),
              std::string::npos);
}

TEST(EmitThumbnailReady, SendsTheCompactPayload) {
    CommandHarness h;
    emit_thumbnail_ready(h.app, "01hzzzzzzzzzzzzzzzzzzzzzzz");
    emit_thumbnail_ready(h.host, "01hyyyyyyyyyyyyyyyyyyyyyyy");
    const auto events = h.host.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "thumbnail:ready");
    EXPECT_EQ(events[0].payload.dump(), R"({"itemId":"01hzzzzzzzzzzzzzzzzzzzzzzz"})");
    EXPECT_EQ(events[1].payload.dump(), R"({"itemId":"01hyyyyyyyyyyyyyyyyyyyyyyy"})");
}

}  // namespace
}  // namespace tamsorel
