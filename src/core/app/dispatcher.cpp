#include "app/dispatcher.h"

#include "app/logging.h"
#include "app/packed_json.h"
#include "app/runtime.h"
#include "util/message_text.h"

#include <exception>
#include <memory>

namespace tamsorel {
namespace {

Reply run_body(const CommandSpec& spec, App& app, const Args& args, bool packed) {
    if (Status paths = check_path_args(spec.args, args); !paths.ok()) return reply_error(paths.error());
    Result<Json> result = spec.body(app, args);
    if (!result.ok()) return reply_error(result.error());
    return reply_value(result.value(), packed);
}

}  // namespace

Reply reply_value(const Json& value, bool packed) {
    if (packed) return {true, dump_packed(value), true};
    return {true, value.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

Reply reply_error(const AppError& error) {
    return {false, serialize_app_error(error).dump(-1, ' ', false, Json::error_handler_t::replace)};
}

Reply reply_plain_text(const std::string& text) {
    return {false, Json(text).dump(-1, ' ', false, Json::error_handler_t::replace)};
}

Dispatcher::Dispatcher(const std::vector<CommandSpec>& table) {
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
        Args args;
        std::string error;
        if (!decode_args(spec->name, spec->args, request.payload, args, error)) {
            request.reply(reply_plain_text(error));
            return true;
        }
        request.reply(run_body(*spec, app, args, request.payload.packed_reply));
        return true;
    }

    auto shared = std::make_shared<CommandRequest>(std::move(request));
    app.runtime.spawn([spec, &app, shared]() {
        Args args;
        std::string error;
        if (!decode_args(spec->name, spec->args, shared->payload, args, error)) {
            shared->reply(reply_plain_text(error));
            return;
        }
        Reply reply;
        try {
            reply = run_body(*spec, app, args, shared->payload.packed_reply);
        } catch (const std::exception& e) {
            reply = reply_error(AppError::library(fill_placeholder(spec->failure_message, e.what())));
        } catch (...) {
            reply = reply_error(AppError::library(fill_placeholder(spec->failure_message, "unknown failure")));
        }
        shared->reply(std::move(reply));
    });
    return true;
}

void Dispatcher::handle(App& app, CommandRequest request) const {
    ReplyChannel reply = request.reply;
    std::string name = request.name;
    if (!dispatch(app, std::move(request))) reply(reply_plain_text(command_not_found_text(name)));
}

}  // namespace tamsorel
