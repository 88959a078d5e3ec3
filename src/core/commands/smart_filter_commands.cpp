/*
 * Runs each smart filter command as one service call inside with_library. list and create answer
 * with the filter or filters as JSON. rename and delete answer null through null_reply, or with
 * the service's error.
 */
#include "commands/smart_filter_commands.h"

#include "commands/reply_json.h"
#include "services/smart_filter_service.h"

namespace tamsorel::commands {

// The lambda captures nothing, because listing reads no arguments.
Result<Json> smart_filters_list(App& app, const Args&) {
    TAM_ASSIGN(std::vector<SmartFilter> filters,
               with_library(app.state, [](Library& library) { return smart_filters(library); }));
    return smart_filters_json(filters);
}

Result<Json> smart_filter_create(App& app, const Args& args) {
    TAM_ASSIGN(SmartFilter filter, with_library(app.state, [&](Library& library) {
                   return create_smart_filter(library, args.text("name"), args.text("query"));
               }));
    return smart_filter_json(filter);
}

Result<Json> smart_filter_rename(App& app, const Args& args) {
    // A failure from rename_smart_filter or from with_library becomes the reply's error; success
    // answers null.
    return null_reply(with_library(app.state, [&](Library& library) {
        return rename_smart_filter(library, args.text("id"), args.text("name"));
    }));
}

Result<Json> smart_filter_delete(App& app, const Args& args) {
    return null_reply(
        with_library(app.state, [&](Library& library) { return delete_smart_filter(library, args.text("id")); }));
}

}  // namespace tamsorel::commands
