/*
 * Implements the tag, item-tagging and tag-group commands as thin adapters. Each reads its
 * arguments from Args, runs a single tag-service call on the Library that with_library hands to a
 * lambda, and turns the outcome into a reply. Commands that create or list something build JSON
 * from the returned values. Commands that only change state pass their Result to null_reply.
 */
#include "commands/tag_commands.h"

#include "commands/reply_json.h"
#include "services/tag_service.h"

namespace tamsorel::commands {

Result<Json> tags_list(App& app, const Args&) {
    // If with_library or the service fails, TAM_ASSIGN returns that AppError from the command
    // before any JSON is built.
    TAM_ASSIGN(std::vector<TagWithCount> tags,
               with_library(app.state, [](Library& library) { return tags_with_counts(library); }));
    return tags_with_counts_json(tags);
}

Result<Json> tag_create(App& app, const Args& args) {
    // This reference is captured by the [&] lambda below. That is sound because with_library has
    // already produced its Result by the time TAM_ASSIGN reads it, so the lambda has run while
    // `args` is still alive.
    const std::string& name = args.text("name");
    TAM_ASSIGN(Tag tag, with_library(app.state, [&](Library& library) { return get_or_create_tag(library, name); }));
    return tag_json(tag);
}

Result<Json> tag_rename(App& app, const Args& args) {
    return null_reply(with_library(
        app.state, [&](Library& library) { return rename_tag(library, args.text("id"), args.text("name")); }));
}

Result<Json> tag_delete(App& app, const Args& args) {
    return null_reply(with_library(app.state, [&](Library& library) { return delete_tag(library, args.text("id")); }));
}

Result<Json> tag_merge(App& app, const Args& args) {
    return null_reply(with_library(
        app.state, [&](Library& library) { return merge_tags(library, args.text("from"), args.text("into")); }));
}

Result<Json> tag_set_group(App& app, const Args& args) {
    // An absent "groupId" is not rejected here; it reaches set_tag_group as nullopt.
    const std::optional<std::string> group_id = args.opt_text("groupId");
    return null_reply(
        with_library(app.state, [&](Library& library) { return set_tag_group(library, args.text("id"), group_id); }));
}

Result<Json> items_add_tags(App& app, const Args& args) {
    // Both id lists are read before with_library is entered, and the lambda receives them by
    // reference for one service call.
    const auto item_ids = args.text_list("itemIds");
    const auto tag_ids = args.text_list("tagIds");
    return null_reply(
        with_library(app.state, [&](Library& library) { return add_tags_to_items(library, item_ids, tag_ids); }));
}

Result<Json> items_remove_tags(App& app, const Args& args) {
    const auto item_ids = args.text_list("itemIds");
    const auto tag_ids = args.text_list("tagIds");
    return null_reply(
        with_library(app.state, [&](Library& library) { return remove_tags_from_items(library, item_ids, tag_ids); }));
}

Result<Json> items_tags(App& app, const Args& args) {
    const auto item_ids = args.text_list("itemIds");
    // Usage is counted only over the given items, and the counts come back for tag_usage_json.
    TAM_ASSIGN(std::vector<TagCount> counts,
               with_library(app.state, [&](Library& library) { return tag_usage(library, item_ids); }));
    return tag_usage_json(counts);
}

Result<Json> tag_groups_list(App& app, const Args&) {
    TAM_ASSIGN(std::vector<TagGroup> groups,
               with_library(app.state, [](Library& library) { return tag_groups(library); }));
    return tag_groups_json(groups);
}

Result<Json> tag_group_create(App& app, const Args& args) {
    const std::string& name = args.text("name");
    TAM_ASSIGN(TagGroup group,
               with_library(app.state, [&](Library& library) { return get_or_create_tag_group(library, name); }));
    return tag_group_json(group);
}

Result<Json> tag_group_rename(App& app, const Args& args) {
    return null_reply(with_library(
        app.state, [&](Library& library) { return rename_tag_group(library, args.text("id"), args.text("name")); }));
}

Result<Json> tag_group_delete(App& app, const Args& args) {
    return null_reply(
        with_library(app.state, [&](Library& library) { return delete_tag_group(library, args.text("id")); }));
}

// As with groupId, an absent "color" is passed on as nullopt for the service to interpret.
Result<Json> tag_group_set_color(App& app, const Args& args) {
    const std::optional<std::string> color = args.opt_text("color");
    return null_reply(with_library(
        app.state, [&](Library& library) { return set_tag_group_color(library, args.text("id"), color); }));
}

}  // namespace tamsorel::commands
