// The command thread: requests in order of arrival, and Background commands that give way to
// the requests that wait and are replaced by newer ones of their own.

#include "app/command_thread.h"
#include "app_harness.h"
#include "util/message_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tamsorel {
namespace {

using namespace std::chrono_literals;

// What the bodies saw and answered, in order, shared with the test.
struct Journal {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    bool release = false;  // lets the long bodies finish

    void add(std::string e) {
        {
            std::lock_guard lock(mutex);
            events.push_back(std::move(e));
        }
        changed.notify_all();
    }
    void finish() {
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        changed.notify_all();
    }
    // Waits until `n` events are in (60 s at most).
    std::vector<std::string> wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 60s, [&] { return events.size() >= n; });
        return events;
    }
};

Journal* journal = nullptr;

// A long read: works until a request waits (then gives way) or the test lets it finish.
BackgroundOutcome long_body(App&, const Args& args, const GiveWay& give_way) {
    journal->add("long " + args.text("tag") + " started");
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        if (give_way.asked()) return kGaveWay;
        {
            std::unique_lock lock(journal->mutex);
            if (journal->changed.wait_for(lock, 1ms, [] { return journal->release; })) break;
        }
        if (std::chrono::steady_clock::now() > deadline) break;
    }
    return Json("long " + args.text("tag") + " done");
}

// Waits until the test lets it go.
Result<Json> hold_body(App&, const Args& args) {
    std::unique_lock lock(journal->mutex);
    journal->changed.wait_for(lock, 60s, [] { return journal->release; });
    return Json("held " + args.text("tag"));
}

Result<Json> quick_body(App&, const Args& args) { return Json("quick " + args.text("tag")); }

// A faulty body: gives way although nothing waits.
BackgroundOutcome unasked_body(App&, const Args&, const GiveWay&) { return kGaveWay; }

const std::vector<CommandSpec>& table() {
    static const std::vector<CommandSpec> t = {
        {"long", RunMode::Background, {{"tag", ArgType::Text}}, long_body},
        {"other", RunMode::Background, {{"tag", ArgType::Text}}, long_body},
        {"quick", RunMode::Sync, {{"tag", ArgType::Text}}, quick_body},
        {"hold", RunMode::Sync, {{"tag", ArgType::Text}}, hold_body},
        {"unasked", RunMode::Background, {{"tag", ArgType::Text}}, unasked_body},
    };
    return t;
}

class CommandThreadTest : public ::testing::Test {
protected:
    void SetUp() override { journal = &j; }
    void TearDown() override {
        j.finish();
        thread.reset();
        journal = nullptr;
    }

    void post(const std::string& name, const std::string& tag, const std::string& purpose = "") {
        Json args = {{"tag", tag}};
        if (!purpose.empty()) args["purpose"] = purpose;
        thread->post(CommandRequest{name, Payload{args.dump(), false},
                                    [this, name, tag](Reply r) { j.add("reply " + name + " " + tag + ": " + r.json); }});
    }

    Journal j;
    testing::AppHarness h;
    Dispatcher dispatcher{table()};
    std::unique_ptr<CommandThread> thread = std::make_unique<CommandThread>(h.app, dispatcher);
    const std::string replaced = Json(kSupersededText).dump();
};

TEST_F(CommandThreadTest, ABackgroundCommandGivesWayAndRunsAgainAfter) {
    post("long", "a");
    j.wait_for(1);
    post("quick", "1");
    j.wait_for(3);  // answered, and the long one runs again
    post("quick", "2");
    j.wait_for(5);
    j.finish();
    EXPECT_EQ(j.wait_for(6), (std::vector<std::string>{
                                 "long a started",
                                 "reply quick 1: \"quick 1\"",
                                 "long a started",
                                 "reply quick 2: \"quick 2\"",
                                 "long a started",
                                 "reply long a: \"long a done\"",
                             }));
}

TEST_F(CommandThreadTest, ANewerRequestOfTheSameBackgroundCommandReplacesTheOlder) {
    post("long", "old");
    j.wait_for(1);
    post("long", "new");  // the running one gives way to it and is answered as replaced
    j.wait_for(3);
    post("long", "newest");
    j.wait_for(5);
    j.finish();
    EXPECT_EQ(j.wait_for(6), (std::vector<std::string>{
                                 "long old started",
                                 "reply long old: " + replaced,
                                 "long new started",
                                 "reply long new: " + replaced,
                                 "long newest started",
                                 "reply long newest: \"long newest done\"",
                             }));
}

// Two callers of one command (the grid's page, the jump palette's) name their purposes: each
// replaces only its own older requests, and the other's gives way to it and runs after it.
TEST_F(CommandThreadTest, RequestsOfAnotherPurposeAreNotReplaced) {
    post("hold", "h");
    post("long", "grid");
    post("long", "j1", "jump");
    post("long", "j2", "jump");  // replaces j1 at once; the grid's page stays
    j.wait_for(1);
    j.finish();
    EXPECT_EQ(j.wait_for(7), (std::vector<std::string>{
                                 "reply long j1: " + replaced,
                                 "reply hold h: \"held h\"",
                                 "long grid started",  // gives way to the newer j2
                                 "long j2 started",
                                 "reply long j2: \"long j2 done\"",
                                 "long grid started",
                                 "reply long grid: \"long grid done\"",
                             }));
}

TEST_F(CommandThreadTest, AWaitingBackgroundRequestIsReplacedInTheQueue) {
    post("hold", "h");
    post("long", "x");
    post("quick", "1");
    post("long", "y");  // x waits behind the held request: it is answered at once
    j.wait_for(1);
    j.finish();
    EXPECT_EQ(j.wait_for(5), (std::vector<std::string>{
                                 "reply long x: " + replaced,
                                 "reply hold h: \"held h\"",
                                 "reply quick 1: \"quick 1\"",
                                 "long y started",
                                 "reply long y: \"long y done\"",
                             }));
}

TEST_F(CommandThreadTest, ABackgroundCommandGivesWayToANewerOneButNotToAnOlder) {
    post("long", "a");
    j.wait_for(1);
    post("other", "b");  // newer: "a" gives way to it, and waits behind it
    j.wait_for(2);       // "b" runs, and does not give way to the older "a" that waits
    j.finish();
    EXPECT_EQ(j.wait_for(5), (std::vector<std::string>{
                                 "long a started",
                                 "long b started",
                                 "reply other b: \"long b done\"",
                                 "long a started",
                                 "reply long a: \"long a done\"",
                             }));
}

// A body that gives way when nothing waits would run again for ever, and one run elsewhere than on
// the command thread has nowhere to be run again: either way it is answered with an error.
TEST_F(CommandThreadTest, ABodyThatGivesWayUnaskedIsAnsweredWithAnError) {
    const std::string expected =
        "reply unasked u: " + reply_error(AppError::library(fill_placeholder(kGaveWayUnasked, "unasked"))).json;
    post("unasked", "u");
    EXPECT_EQ(j.wait_for(1), std::vector<std::string>{expected});

    std::promise<Reply> direct;
    dispatcher.handle(h.app, CommandRequest{"unasked", Payload{R"({"tag":"d"})", false},
                                            [&](Reply r) { direct.set_value(std::move(r)); }});
    EXPECT_EQ("reply unasked u: " + direct.get_future().get().json, expected);
}

// Off the command thread a Background body is never asked to give way: it runs to its end.
TEST_F(CommandThreadTest, ABackgroundBodyElsewhereRunsToItsEnd) {
    j.finish();
    std::promise<Reply> direct;
    dispatcher.handle(h.app, CommandRequest{"long", Payload{R"({"tag":"d"})", false},
                                            [&](Reply r) { direct.set_value(std::move(r)); }});
    EXPECT_EQ(direct.get_future().get().json, "\"long d done\"");
}

}  // namespace
}  // namespace tamsorel
