// URL import against a local server: names, statuses, redirects, size and time limits, and the
// temporary folder.
#include "http_test_server.h"
#include "import/import_tasks.h"
#include "import/url_download.h"
#include "library/stored_files.h"
#include "thumbnail/jobs/thumbnail_jobs.h"
#include "app_harness.h"
#include "library_builder.h"
#include "shell_tools.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <thread>

namespace tamsorel::testing {
namespace {

namespace fs = std::filesystem;
using import::DownloadLimits;

constexpr uint64_t kSmallLimit = 64 * 1024;

DownloadLimits short_limits() {
    DownloadLimits l;
    l.head_timeout = std::chrono::milliseconds(1200);
    l.body_timeout = std::chrono::milliseconds(1200);
    l.max_bytes = kSmallLimit;
    return l;
}

// A stalled answer outlasts every limit by far, so a download that ends while the server still
// stalls (no stall has run its whole time) was cut off by a limit and not by the server,
// however slowly a loaded machine runs the test.
constexpr int kStallMs = 60'000;

// The picture the tests download, as it is and compressed the three ways a server may send it.
struct Bodies {
    std::string png;
    std::string gzip;     // made by gzip(1)
    std::string zlib;     // "deflate" as the standard means it: a zlib stream
    std::string raw;      // "deflate" as some servers send it: a bare deflate stream
    std::string full;     // gzip of a body exactly at the size limit once decoded
    std::string bomb;     // gzip of a body one byte over it: small as sent, too large decoded
};

// Compresses with zlib: window_bits 15 for a zlib stream, -15 for bare deflate, 31 for gzip.
std::string deflated(const std::string& in, int window_bits) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, in.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

constexpr const char* kGzipPng = "Content-Type: image/png\r\nContent-Encoding: gzip\r\n";

// The resources the tests ask for.
void serve(const std::string& target, HttpTestServer::Connection& c, const Bodies& b) {
    const std::string path = target.substr(0, target.find('?'));
    const std::string& png = b.png;
    if (path == "/files/cat.png" || path == "/img/view") {
        c.respond(200, "Content-Type: image/png\r\n", png);
    } else if (path == "/packed/cat.png") {
        c.respond(200, kGzipPng, b.gzip);
    } else if (path == "/packed/twice.png") {  // two gzip members, one after the other
        c.respond(200, kGzipPng, b.gzip + b.gzip);
    } else if (path == "/packed/zlib.png") {
        c.respond(200, "Content-Type: image/png\r\nContent-Encoding: deflate\r\n", b.zlib);
    } else if (path == "/packed/raw.png") {
        c.respond(200, "Content-Type: image/png\r\nContent-Encoding: deflate\r\n", b.raw);
    } else if (path == "/packed/empty") {
        c.respond(200, "Content-Encoding: gzip\r\n", "");
    } else if (path == "/packed/full") {
        c.respond(200, "Content-Encoding: gzip\r\n", b.full);
    } else if (path == "/packed/bomb") {
        c.respond(200, "Content-Encoding: gzip\r\n", b.bomb);
    } else if (path == "/packed/broken.png") {
        c.respond(200, kGzipPng, png);
    } else if (path == "/packed/cut.png") {  // its last 12 bytes missing, the length told right
        c.respond(200, kGzipPng, b.gzip.substr(0, b.gzip.size() - 12));
    } else if (path == "/packed/short-length.png") {  // all of it sent, 12 bytes fewer announced
        c.respond_announcing(200, kGzipPng, b.gzip, b.gzip.size() - 12);
    } else if (path == "/packed/junk.png") {
        c.respond(200, kGzipPng, b.gzip + "<html>junk</html>");
    } else if (path == "/packed/zlib-junk.png") {
        c.respond(200, "Content-Type: image/png\r\nContent-Encoding: deflate\r\n", b.zlib + "x");
    } else if (path == "/packed/raw-cut.png") {
        c.respond(200, "Content-Type: image/png\r\nContent-Encoding: deflate\r\n", b.raw.substr(0, b.raw.size() / 2));
    } else if (path == "/packed/brotli.png") {
        c.respond(200, "Content-Type: image/png\r\nContent-Encoding: br\r\n", png);
    } else if (path == "/packed/twice-stacked.png") {
        c.respond(200, "Content-Type: image/png\r\nContent-Encoding: gzip, gzip\r\n", b.gzip);
    } else if (path == "/notes/readme") {
        c.respond(200, "Content-Type: text/plain; charset=utf-8\r\nContent-Type: image/png\r\n", "hello");
    } else if (path == "/odd-type") {
        c.respond(200, "Content-Type: image/png\xC3\xA9\r\n", "odd");
    } else if (path == "/gone") {
        c.respond(404, "", "no such page");
    } else if (path == "/not-modified") {
        c.send("HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n");
    } else if (path == "/to-file") {
        c.respond(302, "Location: file:///etc/passwd\r\n", "");
    } else if (path == "/moved") {
        c.respond(301, "Location: /img/view\r\n", "moved");
    } else if (path == "/loop") {
        c.respond(302, "Location: /loop\r\n", "");
    } else if (path == "/exact") {
        c.respond(200, "", std::string(kSmallLimit, 'x'));
    } else if (path == "/announced-too-big") {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSmallLimit + 1) + "\r\n\r\n");
        c.send(std::string(1000, 'x'));
        c.stall(kStallMs);
    } else if (path == "/streamed-too-big") {
        // No length announced: the body runs on until the reader gives up.
        c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        std::string chunk(8192, 'y');
        for (int i = 0; i < 64 && c.send(chunk); ++i) {
        }
    } else if (path == "/stall-head") {
        c.stall(kStallMs);
    } else if (path == "/stall-body") {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
        c.stall(kStallMs);
    } else if (path.rfind("/echo/", 0) == 0) {
        c.respond(200, "Content-Type: text/plain\r\n", target);
    } else if (path == "/empty.txt") {
        c.respond(200, "Content-Type: text/plain\r\n", "");
    } else {
        c.respond(500, "", "");
    }
}

class UrlImport : public ::testing::Test {
protected:
    TempDir tmp;
    Bodies bodies;
    std::string& png = bodies.png;
    std::unique_ptr<HttpTestServer> server;
    void SetUp() override {
        ASSERT_TRUE(sh("convert -size 12x7 xc:green " + quoted(tmp / "cat.png")));
        png = read_file(tmp / "cat.png");
        ASSERT_TRUE(sh("gzip -k " + quoted(tmp / "cat.png")));
        bodies.gzip = read_file(tmp / "cat.png.gz");
        ASSERT_GT(bodies.gzip.size(), 12u);
        ASSERT_NE(bodies.gzip, png);
        bodies.zlib = deflated(png, 15);
        bodies.raw = deflated(png, -15);
        bodies.full = deflated(std::string(kSmallLimit, 'z'), 31);
        bodies.bomb = deflated(std::string(kSmallLimit + 1, 'z'), 31);
        server = std::make_unique<HttpTestServer>(
            [this](const std::string& path, HttpTestServer::Connection& c) { serve(path, c, bodies); });
    }
};

TEST_F(UrlImport, DownloadsWithNamesFromTheUrl) {
    struct Case {
        const char* path;
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"/files/cat.png", "cat.png", png},
        {"/img/view?size=2#top", "view.png", png},
        {"/notes/readme", "readme.txt", "hello"},  // the first Content-Type counts
        {"/odd-type", "odd-type", "odd"},           // a value with non-ASCII bytes is no type
        {"/moved", "moved.png", png},               // the name comes from the URL given, not the redirect
        {"/packed/cat.png", "cat.png", png},        // sent gzip-compressed: kept as decoded
        {"/packed/twice.png", "twice.png", png + png},
        {"/packed/zlib.png", "zlib.png", png},
        {"/packed/raw.png", "raw.png", png},
        {"/packed/empty", "empty", ""},
        {"/packed/full", "full", std::string(kSmallLimit, 'z')},  // the limit holds on the decoded bytes
        {"/exact", "exact", std::string(kSmallLimit, 'x')},
        {"/empty.txt", "empty.txt", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto file = import::download_url(server->url(c.path), short_limits());
        ASSERT_TRUE(file.ok()) << file.error().message();
        EXPECT_EQ(file->file_name, c.name);
        EXPECT_EQ(file->bytes, c.bytes);
    }
}

TEST_F(UrlImport, SpacesAndRawUtf8AreSentEncodedAndEscapesKept) {
    struct Case {
        const char* path;
        const char* sent;
        const char* name;
    };
    const Case cases[] = {
        {"/echo/%E7%8C%AB.png", "/echo/%E7%8C%AB.png", "%E7%8C%AB.png"},
        {"/echo/猫.png", "/echo/%E7%8C%AB.png", "猫.png"},
        {"/echo/a b.txt", "/echo/a%20b.txt", "a b.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto file = import::download_url(server->url(c.path), short_limits());
        ASSERT_TRUE(file.ok()) << file.error().message();
        EXPECT_EQ(file->bytes, c.sent);
        EXPECT_EQ(file->file_name, c.name);
    }
}

TEST_F(UrlImport, RefusalsAndFailures) {
    struct Case {
        const char* path;
        const char* message;  // exact, or a prefix when it ends in ": " or " ("
    };
    const Case cases[] = {
        {"/gone", "ダウンロードに失敗しました (HTTP 404)"},
        {"/not-modified", "ダウンロードに失敗しました (HTTP 304)"},
        {"/to-file", "ダウンロードに失敗しました: 対応していない種類の URL です (http と https のみ) ("},
        {"/loop", "ダウンロードに失敗しました: リダイレクトが多すぎます ("},
        {"/announced-too-big", "100MB を超えるファイルは URL 取り込みできません"},
        {"/streamed-too-big", "100MB を超えるファイルは URL 取り込みできません"},
        {"/packed/bomb", "100MB を超えるファイルは URL 取り込みできません"},
        {"/stall-head", "ダウンロードに失敗しました: 時間内に応答がありませんでした ("},
        {"/stall-body", "ダウンロードに失敗しました: 時間内に応答がありませんでした ("},
        {"/packed/broken.png", "ダウンロードに失敗しました: 圧縮されたデータが壊れています ("},  // said to be gzip, and is not
        {"/packed/cut.png", "ダウンロードに失敗しました: 圧縮されたデータが途中で切れています"},
        {"/packed/short-length.png", "ダウンロードに失敗しました: 圧縮されたデータが途中で切れています"},
        {"/packed/raw-cut.png", "ダウンロードに失敗しました: 圧縮されたデータが途中で切れています"},
        {"/packed/junk.png", "ダウンロードに失敗しました: 圧縮されたデータの後に余分なデータがあります"},
        {"/packed/zlib-junk.png", "ダウンロードに失敗しました: 圧縮されたデータの後に余分なデータがあります"},
        {"/packed/brotli.png", "ダウンロードに失敗しました: 対応していない圧縮形式です (br)"},
        {"/packed/twice-stacked.png", "ダウンロードに失敗しました: 対応していない圧縮形式です (gzip, gzip)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto file = import::download_url(server->url(c.path), short_limits());
        ASSERT_FALSE(file.ok());
        std::string msg = file.error().message();
        std::string want = c.message;
        if (want.ends_with(": ") || want.ends_with(" (")) EXPECT_EQ(msg.rfind(want, 0), 0u) << msg;
        else EXPECT_EQ(msg, want);
        EXPECT_EQ(server->stalls_outlasted(), 0) << "limits not applied";
    }
    // A refused length is decided on the head: with no time limit that could end the wait, the
    // announced body is still never waited for.
    DownloadLimits patient = short_limits();
    patient.head_timeout = patient.body_timeout = std::chrono::milliseconds(2 * kStallMs);
    EXPECT_FALSE(import::download_url(server->url("/announced-too-big"), patient).ok());
    EXPECT_EQ(server->stalls_outlasted(), 0);

    EXPECT_EQ(import::download_url("http://", short_limits()).error().message().rfind("ダウンロードに失敗しました: ", 0), 0u);
    // A NUL would let libcurl fetch a shorter URL than the one given.
    EXPECT_EQ(import::download_url(server->url("/files/cat.png") + std::string("\0x", 2), short_limits())
                  .error()
                  .message()
                  .rfind("ダウンロードに失敗しました: ", 0),
              0u);
}

// A reply sent gzip-compressed is stored as the picture it holds: its bytes, its size, and a
// thumbnail drawn from it.
TEST_F(UrlImport, ACompressedReplyIsStoredAsThePictureItHolds) {
    AppHarness h;
    install_test_library(h);
    auto imported = import_url_task(h.app, server->url("/packed/cat.png"), short_limits());
    ASSERT_TRUE(imported.ok()) << imported.error().message();
    ASSERT_EQ(imported->report.imported.size(), 1u);
    const Item& item = imported->report.imported[0];
    EXPECT_EQ(item.kind, ItemKind::Image);
    EXPECT_EQ(item.size, static_cast<int64_t>(png.size()));
    EXPECT_EQ(item.width, 12);
    const StoredPath stored = stored_item_file(h.library().root, item.id, false, item.file_name).value();
    EXPECT_EQ(read_stored_file(stored).value(), png);

    ASSERT_EQ(imported->jobs.size(), 1u);
    run_thumbnail_jobs(h.app, imported->jobs, ThumbnailRunner::Import);
    EXPECT_EQ(stored_kind(stored_thumbnail(h.library().root, item.id).value()), StoredKind::File);
}

// A compressed body that does not end where its stream does is no file: nothing of it is
// stored, no item, no stored file, no temporary folder left behind.
TEST_F(UrlImport, ACompressedBodyCutShortOrWithJunkStoresNothing) {
    AppHarness h;
    fs::path temp = h.dir / "tmp";
    fs::create_directories(temp);
    ScopedEnv env("TMPDIR", temp.string());
    const fs::path root = install_test_library(h);
    for (const char* path : {"/packed/cut.png", "/packed/short-length.png", "/packed/junk.png"}) {
        SCOPED_TRACE(path);
        auto imported = import_url_task(h.app, server->url(path), short_limits());
        ASSERT_FALSE(imported.ok());
        EXPECT_EQ(imported.error().kind(), ErrorKind::Library);
        EXPECT_EQ(imported.error().message().rfind("ダウンロードに失敗しました: 圧縮されたデータ", 0), 0u);
    }
    EXPECT_EQ(count_rows(h.library(), "SELECT COUNT(*) FROM items"), 0);
    EXPECT_TRUE(entries_of(root / "files").empty());
    EXPECT_TRUE(entries_of(temp).empty());
}

TEST_F(UrlImport, TaskImportsOnceAndLeavesNoTemporaryFolder) {
    AppHarness h;
    fs::path temp = h.dir / "tmp";
    fs::create_directories(temp);
    ScopedEnv env("TMPDIR", temp.string());

    // No library open: the download still happens, then nothing is written.
    auto none = import_url_task(h.app, server->url("/files/cat.png"), short_limits());
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().kind(), ErrorKind::NoLibraryOpen);
    EXPECT_EQ(server->requests(), 1);

    install_test_library(h);
    auto first = import_url_task(h.app, server->url("/files/cat.png"), short_limits());
    ASSERT_TRUE(first.ok()) << first.error().message();
    ASSERT_EQ(first->report.imported.size(), 1u);
    const Item& item = first->report.imported[0];
    EXPECT_EQ(item.file_name, "cat.png");
    EXPECT_EQ(item.kind, ItemKind::Image);
    EXPECT_EQ(item.width, 12);
    EXPECT_EQ(item.height, 7);
    ASSERT_EQ(first->jobs.size(), 1u);
    EXPECT_EQ(first->jobs[0].item_id, item.id);

    auto second = import_url_task(h.app, server->url("/files/cat.png"), short_limits());
    ASSERT_TRUE(second.ok());
    ASSERT_EQ(second->report.skipped.size(), 1u);
    const auto& skipped = second->report.skipped[0];
    EXPECT_EQ(skipped.reason, "同じ内容のファイル「" + item.file_name + "」が既にあります (id: " + item.id + ")");
    EXPECT_EQ(fs::path(skipped.path).filename(), "cat.png");
    EXPECT_EQ(fs::path(skipped.path).parent_path().parent_path(), temp);
    EXPECT_EQ(fs::path(skipped.path).parent_path().filename().string().rfind("tamsorel-dl-", 0), 0u);
    EXPECT_TRUE(second->jobs.empty());

    // A text file gives no thumbnail job.
    auto text = import_url_task(h.app, server->url("/notes/readme"), short_limits());
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->report.imported.size(), 1u);
    EXPECT_TRUE(text->jobs.empty());

    // A long last segment is cut to 100 characters (its extension goes with it), and then to
    // what one file name can hold on Linux: 85 three-byte characters.
    std::string kana;
    for (int i = 0; i < 120; ++i) kana += "あ";
    auto long_name = import_url_task(h.app, server->url("/echo/" + kana + ".png"), short_limits());
    ASSERT_TRUE(long_name.ok()) << long_name.error().message();
    ASSERT_EQ(long_name->report.imported.size(), 1u);
    EXPECT_EQ(long_name->report.imported[0].file_name, kana.substr(0, 85 * 3));
    EXPECT_EQ(long_name->report.imported[0].kind, ItemKind::Other);

    EXPECT_TRUE(entries_of(temp).empty());
}

// The program ends while a server takes its time: the download ends at once with the reason,
// long before any limit (the limits here are the program's own minute), and nothing is stored.
TEST_F(UrlImport, TheProgramsEndCancelsADownloadThatWaits) {
    for (const char* path : {"/stall-head", "/stall-body"}) {
        SCOPED_TRACE(path);
        AppHarness h;
        const fs::path root = install_test_library(h);
        const int before = server->requests();
        Result<ImportOutcome> outcome = AppError::library("not run");
        std::thread task([&] { outcome = import_url_task(h.app, server->url(path)); });
        while (server->requests() == before) std::this_thread::yield();  // the request is in
        h.state.stopping = true;
        task.join();
        ASSERT_FALSE(outcome.ok());
        EXPECT_EQ(outcome.error().message(), "ダウンロードに失敗しました: プログラムの終了のため中止しました");
        EXPECT_EQ(server->stalls_outlasted(), 0);
        EXPECT_EQ(count_rows(h.library(), "SELECT COUNT(*) FROM items"), 0);
        EXPECT_TRUE(entries_of(root / "files").empty());
    }
}

}  // namespace
}  // namespace tamsorel::testing
