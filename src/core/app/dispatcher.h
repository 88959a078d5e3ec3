#pragma once
// Command dispatch: one request by name, its arguments decoded, its body run, one reply.

#include "app/app_state.h"
#include "app/args.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tamsorel {

// One reply: `ok` resolves the page's call with the JSON text `json`; otherwise the call is
// rejected with the JSON value `json` (an {"code","message"} object for a command's error, a
// JSON string for a plain-text rejection).
// With `packed`, an ok reply's text is in the packed form of app/packed_json.h.
struct Reply {
    bool ok = false;
    std::string json;
    bool packed = false;
};

using ReplyChannel = std::function<void(Reply)>;

// One request from the window: a command by name, its arguments, and where its one reply goes.
//
// How Background requests give way (the whole rule; CommandThread carries it out):
// - While a Background body runs on the command thread, its GiveWay token is asked when a
//   request waits that it should give way to: one of another command, or one that came after it
//   (never an older Background request that gave way to it, or the two would give way to each
//   other for ever).
// - A body that gives way returns kGaveWay: nothing is answered, and the request is queued again
//   behind the ones it gave way to.
// - A newer Background request replaces an older one with the same purpose that has not been
//   answered (waiting, or given way): the older one is answered with kSupersededText. The
//   purpose is the command's name and the text of its optional "purpose" argument: the grid
//   asks for its pages without one (it asks for its next page only when no page is loading, so
//   its first page and its next page never wait at once); a second caller that may overlap
//   names its own (the jump palette's "jump"), so neither replaces the other's request.
// Long work off the command thread (the check, the refresh, an import) gives way at the library
// lock instead: see app/library_steps.h.
struct CommandRequest {
    std::string name;
    Payload payload;
    ReplyChannel reply;
};

// The "purpose" text of a request's arguments; empty when there is none (see CommandRequest).
std::string request_purpose(const CommandRequest& request);

// Whether `newer` makes `older` (both Background requests) needless: see CommandRequest.
inline bool replaces(const CommandRequest& newer, const CommandRequest& older) {
    return newer.name == older.name && request_purpose(newer) == request_purpose(older);
}

// What a Background body asks while it works: should it give way now? A default token (any
// thread other than the command thread) never asks.
class GiveWay {
public:
    GiveWay() = default;
    explicit GiveWay(const std::atomic<bool>& asked) : asked_(&asked) {}
    bool asked() const { return asked_ != nullptr && asked_->load(std::memory_order_relaxed); }

private:
    const std::atomic<bool>* asked_ = nullptr;
};

// A Background body's word that it gave way; see BackgroundOutcome.
struct GaveWay {};
inline constexpr GaveWay kGaveWay{};

// What a Background body gives back: its reply (a value or an error), or kGaveWay.
class BackgroundOutcome {
public:
    BackgroundOutcome(Json value) : reply_(Result<Json>(std::move(value))) {}
    BackgroundOutcome(AppError error) : reply_(Result<Json>(std::move(error))) {}
    BackgroundOutcome(GaveWay) {}

    bool gave_way() const { return !reply_.has_value(); }
    // The reply; only when it did not give way.
    Result<Json>& reply() { return *reply_; }

private:
    std::optional<Result<Json>> reply_;
};

using CommandBody = Result<Json> (*)(App& app, const Args& args);
using BackgroundBody = BackgroundOutcome (*)(App& app, const Args& args, const GiveWay& give_way);

// Sync: runs on the thread that delivers the request and replies before it returns. Async: moved
// to the runtime's pool. Background: runs like Sync, but on the command thread it gives way to
// the requests that wait and is replaced by a newer one (see CommandRequest); a long read that
// the window can do without for a while. Its body is a BackgroundBody: its type alone lets it
// give way.
enum class RunMode { Sync, Async, Background };

// The plain-text answer of a Background request that a newer one of the same command replaced.
inline constexpr const char* kSupersededText = "新しい問い合わせに置き換えられました";

// The error of a Background body that gave way when nothing waited ("{}" is the command).
inline constexpr const char* kGaveWayUnasked = "{} が待つ要求のないときに処理を中断しました";

struct CommandSpec {
    const char* name;
    RunMode mode;
    std::vector<ArgSpec> args;
    std::variant<CommandBody, BackgroundBody> body;
    // Async only: the message when the long work ends without a result ("{}" is the cause).
    const char* failure_message = nullptr;
};

// Whether a request handled with a GiveWay token was answered, or gave way (unanswered).
enum class Handled { Replied, GaveWay };

// Runs the commands of one table, found by name. The table must outlive the dispatcher (the
// program's table is commands/command_table.h).
class Dispatcher {
public:
    explicit Dispatcher(const std::vector<CommandSpec>& table);

    // The entry of `name`, or nullptr.
    const CommandSpec* find(std::string_view name) const;

    // Handles one request: false (and no reply) for a name not in the table. Sync bodies run on
    // the calling thread and have replied before this returns; async ones are moved to
    // app.runtime.
    bool dispatch(App& app, CommandRequest request) const;

    // dispatch, answering a name that is not in the table with the not-found text.
    void handle(App& app, CommandRequest request) const;

    // handle on the command thread, for a request run under the give-way rule: a Background
    // body gets `give_way`; when it gives way, nothing is answered and `request` is kept whole
    // to be run again.
    Handled handle(App& app, CommandRequest& request, const GiveWay& give_way) const;

private:
    std::unordered_map<std::string_view, const CommandSpec*> index_;
};

// Reply helpers. `packed`: the value's text in the packed form the window's bridge carries.
Reply reply_value(const Json& value, bool packed = false);
Reply reply_error(const AppError& error);
Reply reply_plain_text(const std::string& text);

}  // namespace tamsorel
