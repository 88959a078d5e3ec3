// Thumbnail jobs from items, and the runner: one "thumbnail:ready" per finished job in order,
// one Info line per failed job, and the rest of the list still made.

#include "thumb_fixtures.h"
#include "app_harness.h"
#include "process_threads.h"
#include "app/logging.h"
#include "library/library.h"
#include "repository/item.h"
#include "thumbnail/jobs/ordered_render.h"
#include "thumbnail/jobs/thumbnail_jobs.h"

#include <gtest/gtest.h>
#include <webp/decode.h>

#include "util/concat.h"
#include "util/hardware_threads.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <thread>

namespace tamsorel {
namespace {

using testing::AppHarness;
using testing::read_file;
using testing::TempDir;

// Builds an Item with only the fields the job builders read. A trashed item gets a nonzero
// trashed_at, and the expected jobs below then read its source from trash/ instead of files/.
Item item(std::string id, ItemKind kind, std::string file_name, std::string ext, bool trashed = false) {
    Item it;
    it.id = std::move(id);
    it.kind = kind;
    it.file_name = std::move(file_name);
    it.ext = std::move(ext);
    if (trashed) it.trashed_at = 1700000000;
    return it;
}

// The expected jobs below repeat this root as the base of every StoredPath, for sources and
// thumbnails alike.
std::unique_ptr<Library> library_at(const std::filesystem::path& root) {
    return std::make_unique<Library>(root, nullptr, LibraryLock{}, 1);
}

TEST(ThumbnailJobs, BuilderPicksImagesAndPdfsInOrder) {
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
    // Traced against the items: the note and the docx give no job, and neither does
    // "../escape.png". The upper-case "JPG" and "PDF" file names are still picked. The trashed 01e
    // keeps its place in input order. Every thumbnail is named by item id alone, as
    // thumbs/<id>.webp.
    const std::vector<ThumbnailJob> want = {
        {"01a", {"/libs/A.tamsorel", "files/01a/photo.JPG"}, {"/libs/A.tamsorel", "thumbs/01a.webp"}},
        {"01c", {"/libs/A.tamsorel", "files/01c/Report.PDF"}, {"/libs/A.tamsorel", "thumbs/01c.webp"}},
        {"01e", {"/libs/A.tamsorel", "trash/01e/old.png"}, {"/libs/A.tamsorel", "thumbs/01e.webp"}},
        {"01f", {"/libs/A.tamsorel", "files/01f/vector.svg"}, {"/libs/A.tamsorel", "thumbs/01f.webp"}},
    };
    EXPECT_EQ(all, want);
}

// Newest import first; within one second the later id first, as the grid's default sort.
TEST(ThumbnailJobs, NewestFirstFollowsTheGridsDefaultOrder) {
    auto lib = library_at("/libs/A.tamsorel");
    // A kind other than Image gets the "txt" extension, so that item is dropped by the builder.
    auto at = [](std::string id, int64_t imported, ItemKind kind = ItemKind::Image) {
        Item it = item(std::move(id), kind, "f.png", kind == ItemKind::Image ? "png" : "txt");
        it.imported_at = imported;
        return it;
    };
    // A clock set back during the batch gives an earlier second to a later file.
    const std::vector<Item> batch = {at("01a", 100), at("01b", 100), at("01c", 101, ItemKind::Note),
                                     at("01d", 101), at("01e", 99), at("01f", 101)};
    std::vector<std::string> order;
    for (const ThumbnailJob& job : thumbnail_jobs_newest_first(batch, *lib)) order.push_back(job.item_id);
    // Traced: 01c is a Note and is dropped. 01f and 01d (both 101) come first, later id first,
    // then 01b and 01a (both 100), then 01e (99). This holds even though 01e comes after them in
    // the batch.
    EXPECT_EQ(order, (std::vector<std::string>{"01f", "01d", "01b", "01a", "01e"}));
    // An empty batch gives an empty list, not a failure.
    EXPECT_TRUE(thumbnail_jobs_newest_first({}, *lib).empty());
}

class ThumbnailRunnerTest : public ::testing::Test {
protected:
    // Logging goes to a file so the tests can search it for Info lines. Three sources are made: an
    // 8x4 PNG, a bare "<svg/>" that the runner tests expect to fail, and a one-page 600x900 PDF.
    void SetUp() override {
        ::unsetenv("TAMSOREL_PDFIUM");
        ASSERT_TRUE(log::init({false, files.path() / "log.txt"}));
        testing::run_tool({"convert", "-size", "8x4", "xc:red", (files / "a.png").string()});
        std::ofstream(files / "b.svg") << "<svg/>";
        testing::write_pdf(files / "c.pdf", {{600, 900}});
    }
    // Resets logging so the next test does not write into this test's temporary directory.
    void TearDown() override { log::init({}); }

    // The jobs are listed in the order a, b, c. The middle one is the failing svg, so the runner
    // must carry on past a failure between two successes.
    std::vector<ThumbnailJob> jobs() const {
        return {{"01aaaaaaaaaaaaaaaaaaaaaaaa", {files.path(), "a.png"}, {files.path(), "thumbs/a.webp"}},
                {"01bbbbbbbbbbbbbbbbbbbbbbbb", {files.path(), "b.svg"}, {files.path(), "thumbs/b.webp"}},
                {"01cccccccccccccccccccccccc", {files.path(), "c.pdf"}, {files.path(), "thumbs/c.webp"}}};
    }

    TempDir files;
};

// Each runner is tried with a fresh harness, an empty thumbs directory and a new log file. That
// way events, files and log lines belong to that runner alone, and only the log line's target and
// wording differ between cases.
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
        AppHarness h;
        std::filesystem::remove_all(files / "thumbs");
        std::filesystem::remove(files.path() / "log.txt");
        ASSERT_TRUE(log::init({false, files.path() / "log.txt"}));
        // The jobs and the runner are copied into the task, so it does not depend on this loop's
        // locals. wait_idle then blocks until the task has finished.
        h.runtime.spawn([&app = h.app, jobs = jobs(), runner = c.runner]() mutable {
            run_thumbnail_jobs(app, std::move(jobs), runner);
        });
        h.wait_idle();

        const auto events = h.host.events();
        // Only the two finished jobs are announced, in job order. The svg's failure shows up only
        // as a log line and as a missing b.webp.
        ASSERT_EQ(events.size(), 2u) << c.line;
        EXPECT_EQ(events[0].name, "thumbnail:ready");
        EXPECT_EQ(events[0].payload.dump(), R"({"itemId":"01aaaaaaaaaaaaaaaaaaaaaaaa"})");
        EXPECT_EQ(events[1].name, "thumbnail:ready");
        EXPECT_EQ(events[1].payload.dump(), R"({"itemId":"01cccccccccccccccccccccccc"})");
        EXPECT_TRUE(std::filesystem::exists(files / "thumbs" / "a.webp"));
        EXPECT_TRUE(std::filesystem::exists(files / "thumbs" / "c.webp"));
        EXPECT_FALSE(std::filesystem::exists(files / "thumbs" / "b.webp"));

        const std::string log = read_file(files.path() / "log.txt");
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        // A job that succeeds leaves nothing in the log.
        EXPECT_EQ(log.find("01aaaaaaaaaaaaaaaaaaaaaaaa"), std::string::npos) << log;
    }
}

TEST_F(ThumbnailRunnerTest, TwoArgumentFormIsTheIntegrityCheckRunner) {
    AppHarness h;
    // Without a runner argument, the log line is the LibraryCheck case's wording.
    h.runtime.spawn([&app = h.app, jobs = jobs()]() mutable { run_thumbnail_jobs(app, std::move(jobs)); });
    h.wait_idle();
    EXPECT_EQ(h.host.events().size(), 2u);
    EXPECT_NE(read_file(files.path() / "log.txt").find("[tamsorel_lib::commands::library][INFO] サムネイル再生成をスキップ"),
              std::string::npos);
}

// Pictures made on several threads still reach the caller in job order, each with its own
// job's picture, also while a second list is worked through at the same time.
TEST_F(ThumbnailRunnerTest, PicturesComeBackInJobOrderWithTheirOwnJob) {
    // Each source gets a shape of its own, so its thumbnail's size tells which it was.
    const std::vector<std::pair<const char*, std::pair<int, int>>> shapes = {
        {"1200x600", {512, 256}}, {"40x30", {512, 384}}, {"300x1200", {128, 512}}, {"64x16", {512, 128}}};
    // Each source has its own shape, so the decoded size of a thumbnail names its source. The
    // longer side becomes 512 and the aspect ratio is kept; for example, 1200x600 gives 512x256
    // and 40x30 is scaled up to 512x384.
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        testing::run_tool({"convert", "-size", shapes[i].first, "plasma:", (files / concat("s", std::to_string(i), ".png")).string()});
    }
    auto make_list = [&](const std::string& tag, std::vector<std::pair<int, int>>& want) {
        std::vector<ThumbnailJob> list;
        for (int k = 0; k < 24; ++k) {
            // (k*7+3)%5 runs over 0..4: k=0 gives 3 (64x16), k=1 gives 0, k=2 gives 2 and k=3
            // gives 4. A value of 4 equals shapes.size() and picks the failing svg, whose expected
            // size is {0,0}.
            const std::size_t shape = static_cast<std::size_t>((k * 7 + 3) % 5);
            const std::string id = tag + std::to_string(k);
            if (shape == shapes.size()) {
                list.push_back({id, {files.path(), "b.svg"}, {files.path(), "unused.webp"}});
                want.push_back({0, 0});
            } else {
                list.push_back({id, {files.path(), concat("s", std::to_string(shape), ".png")}, {files.path(), "unused.webp"}});
                want.push_back(shapes[shape].second);
            }
        }
        return list;
    };
    std::vector<std::pair<int, int>> want_a, want_b, got_a, got_b;
    const auto list_a = make_list("a", want_a);
    const auto list_b = make_list("b", want_b);
    ThumbnailWorkers workers;
    auto collect = [&workers](const std::vector<ThumbnailJob>& list, std::vector<std::pair<int, int>>& got) {
        std::size_t expected = 0;
        // The callback must arrive exactly once per job, in list order. A failed picture is
        // recorded as 0x0, so a mix-up between jobs would show as a wrong size.
        render_in_job_order(workers, list, [&](const ThumbnailJob& job, Result<WebPBytes> picture) {
            ASSERT_EQ(job.item_id, list[expected].item_id);
            ++expected;
            int w = 0, h = 0;
            if (picture.ok()) {
                ASSERT_TRUE(WebPGetInfo(picture->data(), picture->size(), &w, &h));
            }
            got.push_back({w, h});
        });
    };
    // Both lists share one set of workers at the same time. Each caller must still receive only
    // its own jobs, in its own order.
    std::thread other([&] { collect(list_b, got_b); });
    collect(list_a, got_a);
    other.join();
    EXPECT_EQ(got_a, want_a);
    EXPECT_EQ(got_b, want_b);
}

// Once the program ends no further picture is begun: those under way (at most one per worker,
// ahead of the one waited for) still come in job order, and the rest of the list is left.
TEST(ThumbnailJobs, AStopBeginsNoFurtherPicture) {
    TempDir dir;
    // Two workers run 64 jobs whose sources were never written. Every job fails, but the callback
    // still runs, and its first call sets the stop flag.
    ThumbnailWorkers workers(2);
    std::vector<ThumbnailJob> list;
    for (int i = 0; i < 64; ++i) {
        const std::string id = "id" + std::to_string(i);
        list.push_back({id, StoredPath{dir.path(), id + ".png"}, StoredPath{dir.path(), id + ".webp"}});
    }
    std::atomic<bool> stop{false};
    std::vector<std::string> finished;
    render_in_job_order(
        workers, list,
        [&](const ThumbnailJob& job, Result<WebPBytes>) {
            finished.push_back(job.item_id);
            stop = true;
        },
        &stop);
    ASSERT_GE(finished.size(), 1u);
    // Jobs already begun when stop was set may still be delivered, at most one per worker after
    // the first. Whatever arrives is a prefix of the list, in order.
    EXPECT_LE(finished.size(), 1 + workers.threads);
    for (std::size_t i = 0; i < finished.size(); ++i) EXPECT_EQ(finished[i], list[i].item_id);
}

// The picture workers run below the threads that hand them work (commands, imports), so making
// thumbnails on every core never holds those up; each is named, one per core by default.
TEST(ThumbnailPool, WorkersAreNamedAndRunAtALowerPriorityThanTheirCaller) {
    TempDir dir;
    ThumbnailWorkers workers;
    // A single job on a missing file makes the pool run before its threads are listed.
    render_in_job_order(workers, {{"id", StoredPath{dir.path(), "missing.png"}, StoredPath{dir.path(), "unused.webp"}}},
                        [](const ThumbnailJob&, Result<WebPBytes>) {});
    errno = 0;
    const int own = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    ASSERT_EQ(errno, 0);
    // Workers are expected at ten nice levels below the caller, capped at 19. For example, a
    // caller at 0 gives 10 and a caller at 15 gives 19.
    const int lowered = std::min(own + 10, 19);
    std::vector<std::string> want;
    // One per core, and the one more that big pictures never take.
    for (std::size_t i = 0; i <= usable_processors(); ++i) want.push_back("tam-thumb-" + std::to_string(i));
    // Sorted as text, because names compare that way. With 12 cores the names run 0..12, and
    // "tam-thumb-10" sorts before "tam-thumb-2".
    std::sort(want.begin(), want.end());
    EXPECT_EQ(testing::thread_names_starting("tam-thumb-"), want);
    for (const testing::ProcessThread& t : testing::process_threads()) {
        if (t.name.starts_with("tam-thumb-")) {
            EXPECT_EQ(t.nice, lowered) << t.name;
        }
    }
    // Lowering the workers' priority must leave the calling thread's own priority unchanged.
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), own) << "the caller keeps its priority";
}

TEST(EmitThumbnailReady, SendsTheCompactPayload) {
    AppHarness h;
    // The call works with either the app or its host. Both events reach the same host in call
    // order, each with a compact one-field JSON payload.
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
