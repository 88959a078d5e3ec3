#pragma once
// Command dispatch: one request by name, its arguments decoded, its body run, one reply.

#include "app/app_state.h"
#include "app/args.h"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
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

struct CommandRequest {
    std::string name;
    Payload payload;
    ReplyChannel reply;
};

using CommandBody = Result<Json> (*)(App& app, const Args& args);

// Sync: runs on the thread that delivers the request and replies before it returns. Async: moved
// to the runtime's pool. Background: runs like Sync, but on the command thread it gives way to
// any request that waits (it is run again after them) and a newer request of the same command
// replaces it (the older one is answered with kSupersededText); a long read that the window
// can do without for a while.
enum class RunMode { Sync, Async, Background };

// The plain-text answer of a Background request that a newer one of the same command replaced.
inline constexpr const char* kSupersededText = "新しい問い合わせに置き換えられました";

struct CommandSpec {
    const char* name;
    RunMode mode;
    std::vector<ArgSpec> args;
    CommandBody body;
    // Async only: the message when the long work ends without a result ("{}" is the cause).
    const char* failure_message = nullptr;
};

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

private:
    std::unordered_map<std::string_view, const CommandSpec*> index_;
};

// Reply helpers. `packed`: the value's text in the packed form the window's bridge carries.
Reply reply_value(const Json& value, bool packed = false);
Reply reply_error(const AppError& error);
Reply reply_plain_text(const std::string& text);

}  // namespace tamsorel
