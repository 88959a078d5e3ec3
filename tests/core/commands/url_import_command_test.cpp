// The URL import command against a local server: the library it lands in, and its replies.
#include "command_harness.h"
#include "http_test_server.h"
#include "import/import_tasks.h"
#include "library_builder.h"
#include "shell_tools.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace tamsorel::testing {
namespace {

namespace fs = std::filesystem;

// A small picture at /files/cat.png; /gone answers 404.
class UrlImport : public ::testing::Test {
protected:
    // The value is both what the test checks and what each server sends as the body, so it must be
    // non-empty before any server starts.
    TempDir tmp;
    std::string png;
    std::unique_ptr<HttpTestServer> server;
    void SetUp() override {
        png = make_png(tmp.path(), 12, 7);
        ASSERT_FALSE(png.empty());
        // The handler runs once per request and reads png through this. Any path other than the
        // two named ones gets a 500 with an empty body.
        server = std::make_unique<HttpTestServer>([this](const std::string& path, HttpTestServer::Connection& c) {
            if (path == "/files/cat.png") c.respond(200, "Content-Type: image/png\r\n", png);
            else if (path == "/gone") c.respond(404, "", "no such page");
            else c.respond(500, "", "");
        });
    }
};

// A response that stops part-way until the test lets it go on, and says when it got there.
class HeldResponse {
public:
    void serve(HttpTestServer::Connection& c, const std::string& body) {
        // Content-Length announces the whole body, so the client keeps waiting after the first
        // half rather than treating the download as finished.
        c.send("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n");
        c.send(body.substr(0, body.size() / 2));
        // The lock is taken only after the first half is on the wire, so midway_ means the client
        // has already received part of the body.
        std::unique_lock lock(mutex_);
        midway_ = true;
        cv_.notify_all();
        // While blocked, the wait gives up the mutex so release() can set released_. The predicate
        // also covers a release that came before serve reached this line.
        cv_.wait(lock, [&] { return released_; });
        // The mutex is dropped before the second send, so the socket write never holds up
        // wait_midway or release.
        lock.unlock();
        c.send(body.substr(body.size() / 2));
    }
    // Returns at once if serve has already passed the midpoint.
    void wait_midway() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return midway_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    // Both flags only ever go from false to true, so one HeldResponse holds a single response
    // once.
    bool midway_ = false, released_ = false;
};

TEST_F(UrlImport, ImportLandsOnlyInTheLibraryItWasStartedIn) {
    struct Case { const char* name; bool other_library; const char* spelling; };
    const Case cases[] = {
        {"another library opened meanwhile", true, ""},
        {"the same library opened again", false, "/./"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandHarness h;
        const fs::path temp = h.dir / "tmp";
        fs::create_directories(temp);
        // The import's temporary download then lands under the harness directory, so the final
        // check can see that it was removed.
        ScopedEnv env("TMPDIR", temp.string());
        const fs::path first = h.dir / "First.tamsorel", second = h.dir / "Second.tamsorel";
        h.ok("library_create", Json{{"path", second.string()}}.dump());
        // First is created last and is where the import is expected to start. The checks below
        // rely on that.
        h.ok("library_create", Json{{"path", first.string()}}.dump());

        HeldResponse held;
        HttpTestServer slow([&](const std::string&, HttpTestServer::Connection& conn) { held.serve(conn, png); });
        std::promise<Reply> reply;
        auto replied = reply.get_future();
        // handle returns before the command finishes. The reply arrives through the callback,
        // which fulfils the promise, so the test can act while the download is held.
        program_dispatcher().handle(h.app, CommandRequest{"items_import_url", Payload{Json{{"url", slow.url("/cat.png")}}.dump(), false},
                                             [&](Reply r) { reply.set_value(std::move(r)); }});
        // The library is switched only after part of the body has arrived, so the change falls
        // inside the download and not before it.
        held.wait_midway();
        // Appending "/./" names the first library by a different path string. The test expects
        // this to count as the same library and the import to succeed.
        const fs::path reopened = c.other_library ? second : fs::path(first.string() + c.spelling);
        h.ok("library_open", Json{{"path", reopened.string()}}.dump());
        held.release();
        // Blocks until the command replies, which can only happen after release lets the rest of
        // the body through.
        Reply r = replied.get();

        Json items = h.ok("items_query", R"({"filter":{}})");
        if (c.other_library) {
            ASSERT_FALSE(r.ok) << r.json;
            EXPECT_EQ(Json::parse(r.json),
                      (Json{{"code", "library"}, {"message", kLibraryChangedDuringDownload}}));
            EXPECT_EQ(items["total"], 0) << "nothing in the library that is open now";
            h.ok("library_open", Json{{"path", first.string()}}.dump());
            EXPECT_EQ(h.ok("items_query", R"({"filter":{}})")["total"], 0) << "nor in the one it began in";
        } else {
            ASSERT_TRUE(r.ok) << r.json;
            EXPECT_EQ(items["total"], 1);
        }
        // Background work started by the import finishes before the temporary directory is
        // checked.
        h.wait_idle();
        EXPECT_TRUE(entries_of(temp).empty()) << "the downloaded file is gone";
    }
}

TEST_F(UrlImport, CommandChecksTheSchemeFirstAndRepliesWithTheReport) {
    CommandHarness h;
    fs::path temp = h.dir / "tmp";
    fs::create_directories(temp);
    ScopedEnv env("TMPDIR", temp.string());
    install_test_library(h);

    // An uppercase scheme, a leading space, ftp and file are all refused.
    for (std::string bad : {"HTTPS://example.com/a.png", " https://example.com/a.png", "ftp://example.com/a",
                            "file:///etc/passwd"}) {
        // Dumping a Json string yields a quoted and escaped literal that can be spliced into the
        // payload.
        Json url = bad;
        Json e = h.err("items_import_url", "{\"url\":" + url.dump() + "}");
        EXPECT_EQ(e["code"], "invalid_input");
        EXPECT_EQ(e["message"], "http(s) の URL を指定してください");
    }
    // No request reached the server, so the scheme is rejected before any download is attempted.
    EXPECT_EQ(server->requests(), 0);

    Json gone = h.err("items_import_url", "{\"url\":\"" + server->url("/gone") + "\"}");
    // A 404 is reported as a library error that carries the HTTP status, not as invalid input.
    EXPECT_EQ(gone, Json::parse(R"j({"code":"library","message":"ダウンロードに失敗しました (HTTP 404)"})j"));

    Json report = h.ok("items_import_url", "{\"url\":\"" + server->url("/files/cat.png") + "\"}");
    ASSERT_EQ(report["imported"].size(), 1u);
    EXPECT_EQ(report["skipped"], Json::array());
    std::string id = report["imported"][0]["id"];
    h.wait_idle();
    bool ready = false;
    // Thumbnail generation is confirmed by a thumbnail:ready event whose payload is exactly the
    // imported item's id.
    for (const auto& e : h.host.events()) {
        if (e.name == "thumbnail:ready" && e.payload == Json{{"itemId", id}}) ready = true;
    }
    EXPECT_TRUE(ready);
    EXPECT_TRUE(entries_of(temp).empty());
}

}  // namespace
}  // namespace tamsorel::testing
