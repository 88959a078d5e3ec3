// The PDF road through the stand-in renderer: page sizes, rotation, refusals, and finding the
// renderer library (a child copy of this program shows the search next to the program).

#include "thumb_fixtures.h"
#include "temp_dir.h"
#include "thumbnail/memory_budget.h"
#include "thumbnail/pdf_render.h"
#include "thumbnail/pdfium_binding.h"
#include "thumbnail/thumbnail.h"
#include "util/concat.h"

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <zlib.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace tamsorel {
namespace {

using testing::Picture;
using testing::read_webp;
using testing::Rgb;
using testing::TempDir;

constexpr const char* kNotFound = "pdfium ライブラリが見つかりません (SKILLS.md 参照)";

std::string message_of(const Status& s) { return s.ok() ? std::string("ok") : s.error().message(); }
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

class PdfThumbnail : public ::testing::Test {
protected:
    // The stand-in sits next to this test program, where the search finds it.
    void SetUp() override { ::unsetenv(kPdfiumEnvVar); }
};

TEST(PdfBitmapSize, ScalesToWidth512) {
    struct Case {
        float w, h;
        int32_t bw, bh;
    };
    const Case cases[] = {{600, 900, 512, 768}, {595.276f, 841.89f, 512, 724}, {612, 792, 512, 663},
                          {842, 595, 512, 362}, {100, 4000, 512, 20480},       {0, 100, 0, INT32_MAX},
                          {NAN, 100, 0, 0}};  // zero or NaN sizes are refused before rendering
    for (const Case& c : cases) {
        const PdfBitmapSize s = pdf_bitmap_size(c.w, c.h);
        EXPECT_EQ(s.width, c.bw) << c.w << "x" << c.h;
        EXPECT_EQ(s.height, c.bh) << c.w << "x" << c.h;
    }
}

TEST_F(PdfThumbnail, RendersTheFirstPageOpaqueAt512Wide) {
    TempDir dir;
    struct Case {
        testing::PdfPage page;
        int w, h;
        bool black_top;  // the filled lower-left quarter shows at the top after a quarter turn
    };
    const Case cases[] = {
        {{600, 900}, 512, 768, false},
        {{595.276, 841.89}, 512, 724, false},
        {{842, 595}, 512, 362, false},
        {{600, 900, 90}, 512, 341, true},
    };
    int i = 0;
    for (const Case& c : cases) {
        const auto pdf = dir / concat("p", std::to_string(i), i % 2 ? ".PDF" : ".pdf");
        testing::write_pdf(pdf, {c.page, {300, 300}});
        const auto target = dir / concat("p", std::to_string(i++), ".webp");
        Status made = testing::thumbnail_between(pdf, target);
        ASSERT_TRUE(made.ok()) << pdf << ": " << message_of(made);
        Picture p = read_webp(target);
        EXPECT_EQ(p.width, c.w) << pdf;
        EXPECT_EQ(p.height, c.h) << pdf;
        EXPECT_FALSE(p.has_alpha_chunk) << "PDF thumbnails are opaque";
        const int qx = p.width / 4, top = p.height / 4, bottom = 3 * p.height / 4;
        EXPECT_TRUE(testing::near(p.at(qx, c.black_top ? top : bottom), Rgb{0, 0, 0})) << pdf;
        EXPECT_TRUE(testing::near(p.at(qx, c.black_top ? bottom : top), Rgb{255, 255, 255})) << pdf;
        EXPECT_TRUE(testing::near(p.at(3 * qx, top), Rgb{255, 255, 255})) << pdf;
    }
}

TEST_F(PdfThumbnail, RefusesWhatItCannotOpenOrRender) {
    TempDir dir;
    std::ofstream(dir / "text.pdf") << "not a PDF at all\n";
    std::ofstream(dir / "old.webp") << "previous";

    Status text = testing::thumbnail_between(dir / "text.pdf", dir / "old.webp");
    EXPECT_TRUE(starts_with(message_of(text), "PDF を開けません: ")) << message_of(text);
    Status missing = testing::thumbnail_between(dir / "missing.pdf", dir / "old.webp");
    EXPECT_TRUE(starts_with(message_of(missing), "PDF を開けません: ")) << message_of(missing);

    // A page 40 times taller than wide would need a 512 × 20480 bitmap, past WebP's limit: it
    // fails before any bitmap is made and writes nothing.
    testing::write_pdf(dir / "tall.pdf", {{100, 4000}});
    Status tall = testing::thumbnail_between(dir / "tall.pdf", dir / "old.webp");
    EXPECT_TRUE(starts_with(message_of(tall), "WebP エンコードに失敗: ")) << message_of(tall);

    testing::write_pdf(dir / "empty.pdf", {});
    Status empty = testing::thumbnail_between(dir / "empty.pdf", dir / "old.webp");
    EXPECT_TRUE(starts_with(message_of(empty), "PDF にページがありません: ")) << message_of(empty);

    std::ifstream in(dir / "old.webp");
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "previous");
}

// The page's bitmap and its copy (512 × 768 × 4 bytes each here, 3 MiB) come from the thumbnail
// budget, beside the file, which the stand-in holds whole: a render waits while others hold it,
// and a budget too small for them refuses the page.
TEST_F(PdfThumbnail, TheBitmapIsReservedFromTheBudget) {
    TempDir dir;
    testing::write_pdf(dir / "doc.pdf", {{600, 900}});
    constexpr uint64_t kMiB = 1024 * 1024;

    MemoryBudget small(2 * kMiB);
    auto refused = render_pdf_page(dir / "doc.pdf", small);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(),
              "PDF のレンダリングに失敗: ページが大きすぎます (512×768, 読み込みと描画に 4 MiB 必要で、上限 2 MiB を超えます)");

    MemoryBudget budget(4 * kMiB, std::chrono::seconds(0));
    std::optional<MemoryBudget::Reservation> other = budget.reserve(2 * kMiB);
    ASSERT_TRUE(other);
    Result<RgbaImage> drawn = AppError::library("not drawn");
    std::atomic<bool> ended{false};
    std::thread render([&] {
        drawn = render_pdf_page(dir / "doc.pdf", budget);
        ended = true;
    });
    while (budget.waiting() == 0 && !ended) std::this_thread::yield();
    EXPECT_FALSE(ended) << "the render did not wait for the memory held";
    other.reset();
    render.join();
    ASSERT_TRUE(drawn.ok()) << drawn.error().message();
    EXPECT_EQ(drawn->height, 768u);
    EXPECT_EQ(budget.reserved(), 0u);
}

TEST_F(PdfThumbnail, PasswordProtectedDocumentFails) {
    if (!testing::have_program("qpdf")) GTEST_SKIP() << "qpdf is not installed (scripts/install-deps.sh)";
    TempDir dir;
    testing::write_pdf(dir / "plain.pdf", {{600, 900}});
    testing::run_tool({"qpdf", "--encrypt", "user-secret", "owner-secret", "256", "--", (dir / "plain.pdf").string(),
                       (dir / "locked.pdf").string()});
    Status made = testing::thumbnail_between(dir / "locked.pdf", dir / "locked.webp");
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().kind(), ErrorKind::Library);
    EXPECT_TRUE(starts_with(made.error().message(), "PDF を開けません: ")) << made.error().message();
    EXPECT_NE(made.error().message().find("パスワード"), std::string::npos) << made.error().message();
    EXPECT_FALSE(std::filesystem::exists(dir / "locked.webp"));
}

TEST_F(PdfThumbnail, RendersFromManyThreadsAtOnce) {
    TempDir dir;
    testing::write_pdf(dir / "doc.pdf", {{612, 792}});
    std::vector<std::thread> threads;
    std::vector<std::string> results(6);
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] {
            results[i] = message_of(testing::thumbnail_between(dir / "doc.pdf", dir / concat("t", std::to_string(i), ".webp")));
        });
    }
    for (auto& t : threads) t.join();
    for (auto& r : results) EXPECT_EQ(r, "ok");
    EXPECT_EQ(read_webp(dir / "t0.webp").height, 663);
}

TEST(PdfiumLocate, CandidatesNextToTheProgram) {
    const auto c = pdfium_candidates("/opt/app/bin");
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0], "/opt/app/bin/libpdfium.so");
    EXPECT_EQ(c[1], "/opt/app/bin/resources/pdfium/libpdfium.so");
    EXPECT_EQ(c[2], "/opt/app/bin/../Resources/resources/pdfium/libpdfium.so");
}

// The binding is process-wide and set at most once, so the search is shown in a fresh copy of
// this program placed in a folder of its own (see the child test below).
TEST(PdfiumLocate, MissingLibraryThenFoundWithoutRestart) {
    TempDir dir;
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::copy_file("/proc/self/exe", dir / "bin" / "test_thumbnail");
    std::filesystem::permissions(dir / "bin" / "test_thumbnail", std::filesystem::perms::owner_all);
    const auto log = dir / "child.log";
    const int rc = testing::run_program(
        {(dir / "bin" / "test_thumbnail").string(), "--gtest_also_run_disabled_tests",
         "--gtest_filter=PdfiumChild.DISABLED_FindsTheLibraryOnceItIsThere"},
        {{kPdfiumEnvVar, std::nullopt}, {"TAMSOREL_TEST_PDF_WORK", dir.path().string()}}, &log);
    std::ifstream in(log);
    std::stringstream out;
    out << in.rdbuf();
    EXPECT_EQ(rc, 0) << out.str();
    EXPECT_NE(out.str().find("[  PASSED  ] 1 test"), std::string::npos) << out.str();
}

TEST(PdfiumChild, DISABLED_FindsTheLibraryOnceItIsThere) {
    const char* work_env = std::getenv("TAMSOREL_TEST_PDF_WORK");
    if (!work_env) GTEST_SKIP() << "run by PdfiumLocate.MissingLibraryThenFoundWithoutRestart";
    const std::filesystem::path work(work_env);
    const auto next_to_program = work / "bin" / kPdfiumFileName;
    ASSERT_EQ(program_folder(), work / "bin");
    testing::write_pdf(work / "doc.pdf", {{600, 900}});
    const auto target = work / "doc.webp";

    // Nothing anywhere.
    EXPECT_EQ(message_of(testing::thumbnail_between(work / "doc.pdf", target)), kNotFound);
    // A folder or a missing file named by the variable is ignored.
    ::setenv(kPdfiumEnvVar, work.c_str(), 1);
    EXPECT_EQ(message_of(testing::thumbnail_between(work / "doc.pdf", target)), kNotFound);
    ::setenv(kPdfiumEnvVar, (work / "nothing.so").c_str(), 1);
    EXPECT_EQ(message_of(testing::thumbnail_between(work / "doc.pdf", target)), kNotFound);
    // Files that cannot be loaded, or lack the functions, fail to load and leave nothing bound.
    std::ofstream(work / "bogus.so") << "not a library";
    ::setenv(kPdfiumEnvVar, (work / "bogus.so").c_str(), 1);
    EXPECT_TRUE(starts_with(message_of(testing::thumbnail_between(work / "doc.pdf", target)), "pdfium のロードに失敗: "));
    Dl_info zlib{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&zlibVersion), &zlib), 0);
    ::setenv(kPdfiumEnvVar, zlib.dli_fname, 1);
    const std::string no_functions = message_of(testing::thumbnail_between(work / "doc.pdf", target));
    EXPECT_TRUE(starts_with(no_functions, "pdfium のロードに失敗: ")) << no_functions;
    EXPECT_NE(no_functions.find("FPDF_InitLibrary"), std::string::npos) << no_functions;
    EXPECT_FALSE(std::filesystem::exists(target));

    // The library is put next to the program: the next thumbnail binds and succeeds.
    ::unsetenv(kPdfiumEnvVar);
    std::filesystem::copy_file(testing::standin_pdfium(), next_to_program);
    EXPECT_EQ(message_of(testing::thumbnail_between(work / "doc.pdf", target)), "ok");
    EXPECT_EQ(read_webp(target).height, 768);

    // The search runs on every call: without a file it fails again although a library is bound.
    std::filesystem::remove(next_to_program);
    EXPECT_EQ(message_of(testing::thumbnail_between(work / "doc.pdf", target)), kNotFound);
    ::setenv(kPdfiumEnvVar, testing::standin_pdfium().c_str(), 1);
    EXPECT_EQ(message_of(testing::thumbnail_between(work / "doc.pdf", target)), "ok");
}

}  // namespace
}  // namespace tamsorel
