/*
 * Turns a CommandRequest into one Reply, or into none when a Background body gives way. Sync and
 * Background requests are decoded and run on the calling thread by run_here; Async ones are moved
 * into a shared_ptr and run on app.runtime, where an exception becomes the spec's failure_message.
 * Every body runs only after check_path_args passes, and every reply is JSON text, in the packed
 * form when the page asked for it.
 */
#include "app/dispatcher.h"

#include "app/logging.h"
#include "app/packed_json.h"
#include "app/runtime.h"
#include "util/message_text.h"

#include <exception>
#include <memory>
#include <optional>
#include <variant>

namespace tamsorel {

std::string request_purpose(const CommandRequest& request) {
    if (request.payload.is_bytes) return {};
    // Parsed without exceptions: malformed text, a non-object or a non-string purpose all give the
    // empty string, which compares equal to a request with no purpose in replaces.
    const Json args = Json::parse(request.payload.json_text, nullptr, /*allow_exceptions=*/false);
    if (!args.is_object()) return {};
    auto it = args.find("purpose");
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

namespace {

Reply reply_of(const Result<Json>& result, bool packed) {
    if (!result.ok()) return reply_error(result.error());
    return reply_value(result.value(), packed);
}

// The body's reply, or nullopt when it gave way.
std::optional<Reply> run_body(const CommandSpec& spec, App& app, const Args& args, const GiveWay& give_way,
                             bool packed) {
    if (Status paths = check_path_args(spec.args, args); !paths.ok()) return reply_error(paths.error());
    // A plain CommandBody always gives a reply; only a BackgroundBody can give way.
    if (const auto* body = std::get_if<CommandBody>(&spec.body)) return reply_of((*body)(app, args), packed);
    BackgroundOutcome outcome = std::get<BackgroundBody>(spec.body)(app, args, give_way);
    if (!outcome.gave_way()) return reply_of(outcome.reply(), packed);
    // Once asked, the token stays asked until the body returns (the waiting request is still
    // queued), so a body that gave way unasked is at fault: answered, never run again for ever.
    if (give_way.asked()) return std::nullopt;
    return reply_error(AppError::library(fill_placeholder(kGaveWayUnasked, spec.name)));
}

// A Sync or Background request, on the calling thread.
Handled run_here(const CommandSpec& spec, App& app, CommandRequest& request, const GiveWay& give_way) {
    Args args;
    std::string error;
    if (!decode_args(spec.name, spec.args, request.payload, args, error)) {
        request.reply(reply_plain_text(error));
        return Handled::Replied;
    }
    std::optional<Reply> reply = run_body(spec, app, args, give_way, request.payload.packed_reply);
    if (!reply) return Handled::GaveWay;
    request.reply(std::move(*reply));
    return Handled::Replied;
}

}  // namespace

Reply reply_value(const Json& value, bool packed) {
    if (packed) return {true, dump_packed(value), true};
    // error_handler_t::replace puts U+FFFD in place of invalid UTF-8, so dump does not throw on
    // such text.
    return {true, value.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

Reply reply_error(const AppError& error) {
    return {false, serialize_app_error(error).dump(-1, ' ', false, Json::error_handler_t::replace)};
}

Reply reply_plain_text(const std::string& text) {
    // The rejection is the text as a JSON string value: abc is sent as "abc", quotes included.
    return {false, Json(text).dump(-1, ' ', false, Json::error_handler_t::replace)};
}

Dispatcher::Dispatcher(const std::vector<CommandSpec>& table) {
    // Stores pointers into the table and views of its names, so the table must outlive the
    // dispatcher; with a duplicate name, emplace keeps the first entry.
    for (const auto& spec : table) index_.emplace(spec.name, &spec);
}

const CommandSpec* Dispatcher::find(std::string_view name) const {
    auto it = index_.find(name);
    return it == index_.end() ? nullptr : it->second;
}

bool Dispatcher::dispatch(App& app, CommandRequest request) const {
    const CommandSpec* spec = find(request.name);
    if (!spec) return false;

    if (spec->mode != RunMode::Async) {
        // A token that never asks: nothing here gives way, so every request is answered.
        (void)run_here(*spec, app, request, GiveWay());
        return true;
    }

    // The task owns the request through the shared_ptr, so it outlives this call; dispatch returns
    // true before the reply is sent.
    auto shared = std::make_shared<CommandRequest>(std::move(request));
    app.runtime.spawn([spec, &app, shared]() {
        Args args;
        std::string error;
        if (!decode_args(spec->name, spec->args, shared->payload, args, error)) {
            shared->reply(reply_plain_text(error));
            return;
        }
        Reply reply;
        // Exceptions are caught only on this pool path; run_here has no handler, so a throw from a
        // Sync or Background body reaches its caller.
        try {
            // Never asked to give way, a body always has a reply.
            reply = run_body(*spec, app, args, GiveWay(), shared->payload.packed_reply).value();
        } catch (const std::exception& e) {
            reply = reply_error(AppError::library(fill_placeholder(spec->failure_message, e.what())));
        } catch (...) {
            reply = reply_error(AppError::library(fill_placeholder(spec->failure_message, "unknown failure")));
        }
        shared->reply(std::move(reply));
    });
    return true;
}

Handled Dispatcher::handle(App& app, CommandRequest& request, const GiveWay& give_way) const {
    const CommandSpec* spec = find(request.name);
    // An unknown name or an Async command gets the not-found text or is spawned; neither can give
    // way, so the result is Replied.
    if (!spec || spec->mode == RunMode::Async) {
        handle(app, std::move(request));
        return Handled::Replied;
    }
    return run_here(*spec, app, request, give_way);
}

void Dispatcher::handle(App& app, CommandRequest request) const {
    // The channel and the name are copied first because dispatch takes the request by move.
    ReplyChannel reply = request.reply;
    std::string name = request.name;
    if (!dispatch(app, std::move(request))) reply(reply_plain_text(command_not_found_text(name)));
}

}  // namespace tamsorel
