/*
 * Tag and tag-group rules over the library's database. Names pass the shared character check, are
 * trimmed and refused when empty, then looked up by name: an existing tag or group is reused, and
 * on rename a name held by another id is refused. Lookups run on a plain connection and writes in
 * a transaction, so a lookup and the write that follows are separate steps. Database helpers
 * report whether a row was touched, and a false is turned into the user-facing not-found message
 * here; colours are checked before any database access.
 */
#include "services/tag_service.h"

#include "repository/item_repository.h"
#include "services/name_rules.h"
#include "util/clock.h"
#include "util/ulid.h"
#include "util/unicode.h"

namespace tamsorel {

// The empty result is mapped to nullopt so each caller can return its own empty-name message.
std::optional<std::string> trimmed_name(std::string_view name) {
    std::string t = stored_name(name);
    if (t.empty()) return std::nullopt;
    return t;
}

Result<Tag> get_or_create_tag(Library& library, std::string_view name) {
    // Characters are checked on the name as typed, before trimming.
    TAM_TRY(check_name_chars(name));
    std::optional<std::string> trimmed = trimmed_name(name);
    if (!trimmed) return AppError::invalid_input(std::string(kTagNameEmptyMessage));

    TAM_ASSIGN(std::optional<Tag> found,
               with_connection(library.db, [&](Connection& conn) { return find_tag_by_name(conn, *trimmed); }));
    // An existing tag is returned as stored: its spelling, group and last-used time are not
    // changed by this call.
    if (found) return std::move(*found);

    const int64_t now = now_unix_seconds();
    // New tag: fresh ULID, no group, sort order 0, last used now; the same now is passed to
    // insert_tag.
    Tag tag{new_ulid(), std::move(*trimmed), std::nullopt, 0, now};
    TAM_TRY(with_transaction(library.db, [&](Connection& conn) -> Status {
        return insert_tag(conn, tag, now);
    }));
    return tag;
}

Status add_tags_to_items(Library& library, const std::vector<std::string>& item_ids,
                         const std::vector<std::string>& tag_ids) {
    return with_transaction(library.db, [&](Connection& conn) -> Status {
        // Every pair of every item is attached before the tags' last-used time is set, so an empty
        // item list still touches the tags; a failing pair ends the transaction with an error.
        for (const auto& item_id : item_ids) TAM_TRY(add_item_tag(conn, item_id, tag_ids));
        return touch_tags(conn, tag_ids, now_unix_seconds());
    });
}

Result<TagGroup> get_or_create_tag_group(Library& library, std::string_view name) {
    TAM_TRY(check_name_chars(name));
    std::optional<std::string> trimmed = trimmed_name(name);
    if (!trimmed) return AppError::invalid_input(std::string(kGroupNameEmptyMessage));

    TAM_ASSIGN(std::optional<TagGroup> found, with_connection(library.db, [&](Connection& conn) {
                   return find_tag_group_by_name(conn, *trimmed);
               }));
    if (found) return std::move(*found);

    // A new group has no colour and sort order 0.
    TagGroup group{new_ulid(), std::move(*trimmed), std::nullopt, 0};
    TAM_TRY(with_transaction(library.db, [&](Connection& conn) -> Status {
        return insert_tag_group(conn, group);
    }));
    return group;
}

Result<std::vector<TagWithCount>> tags_with_counts(Library& library) {
    return with_connection(library.db, [](Connection& conn) { return list_tags_with_counts(conn); });
}

Result<std::vector<TagGroup>> tag_groups(Library& library) {
    return with_connection(library.db, [](Connection& conn) { return list_tag_groups(conn); });
}

// Length and the leading '#' are checked first, then each of the six following bytes against ASCII
// hex digits in either case: "#1a2B3c" passes, "#1a2b3" (6 bytes) and "1a2b3c4" (no '#') fail.
bool is_valid_color(std::string_view color) {
    if (color.size() != 7 || color[0] != '#') return false;
    for (std::size_t i = 1; i < 7; ++i) {
        const char c = color[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

}  // namespace tamsorel

namespace tamsorel {

// Also used when creating a note with an unknown tag id, so both report it with the same message.
AppError tag_not_found(std::string_view id) {
    return AppError::invalid_input("タグが見つかりません: " + std::string(id));
}

namespace {

AppError group_not_found(std::string_view id) {
    return AppError::invalid_input("グループが見つかりません: " + std::string(id));
}

}  // namespace

Status rename_tag(Library& library, std::string_view id, std::string_view name) {
    TAM_TRY(check_name_chars(name));
    std::optional<std::string> trimmed = trimmed_name(name);
    if (!trimmed) return AppError::invalid_input(std::string(kTagNameEmptyMessage));
    TAM_ASSIGN(std::optional<Tag> found,
               with_connection(library.db, [&](Connection& conn) { return find_tag_by_name(conn, *trimmed); }));
    // Only another id clashes, so the same tag may be re-spelt. The clash is tested before the id,
    // so an unknown id with a taken name reports the clash.
    if (found && found->id != id) {
        return AppError::invalid_input("タグ「" + found->name + "」は既に存在します");
    }
    return with_transaction(library.db, [&](Connection& conn) -> Status {
        // A false from update_tag_name is reported as an unknown id.
        TAM_ASSIGN(bool changed, update_tag_name(conn, id, *trimmed));
        if (!changed) return tag_not_found(id);
        return {};
    });
}

Status delete_tag(Library& library, std::string_view id) {
    return with_transaction(library.db, [&](Connection& conn) -> Status {
        // Whether a row was removed is ignored, so an unknown id succeeds.
        TAM_TRY(remove_tag(conn, id));
        return {};
    });
}

Status merge_tags(Library& library, std::string_view from, std::string_view into) {
    // Refused before the transaction: copying a tag's pairs onto itself and then deleting it would
    // leave nothing.
    if (from == into) return AppError::invalid_input("同じタグへは統合できません");
    return with_transaction(library.db, [&](Connection& conn) -> Status {
        // The target is checked first, pairs are then copied and the source deleted; a missing
        // source shows only at the delete, and the error returned there ends the transaction.
        TAM_ASSIGN(bool into_exists, tag_exists(conn, into));
        if (!into_exists) return AppError::invalid_input("統合先のタグがありません");
        TAM_TRY(copy_item_tags(conn, from, into));
        TAM_ASSIGN(bool deleted, remove_tag(conn, from));
        if (!deleted) return AppError::invalid_input("統合元のタグがありません");
        return {};
    });
}

Status set_tag_group(Library& library, std::string_view id, const std::optional<std::string>& group_id) {
    return with_transaction(library.db, [&](Connection& conn) -> Status {
        // With nullopt the check is skipped and the group cleared; a given group id must exist.
        if (group_id) {
            TAM_ASSIGN(bool group_exists, tag_group_exists(conn, *group_id));
            if (!group_exists) return AppError::invalid_input("グループがありません");
        }
        TAM_ASSIGN(bool changed, update_tag_group_id(conn, id, group_id));
        if (!changed) return tag_not_found(id);
        return {};
    });
}

Status remove_tags_from_items(Library& library, const std::vector<std::string>& item_ids,
                              const std::vector<std::string>& tag_ids) {
    return with_transaction(library.db,
                            [&](Connection& conn) { return remove_item_tags(conn, item_ids, tag_ids); });
}

Result<std::vector<TagCount>> tag_usage(Library& library, const std::vector<std::string>& item_ids) {
    // No items: an empty answer without touching the database.
    if (item_ids.empty()) return std::vector<TagCount>{};
    return with_connection(library.db, [&](Connection& conn) { return load_tag_counts(conn, item_ids); });
}

Status rename_tag_group(Library& library, std::string_view id, std::string_view name) {
    TAM_TRY(check_name_chars(name));
    std::optional<std::string> trimmed = trimmed_name(name);
    if (!trimmed) return AppError::invalid_input(std::string(kGroupNameEmptyMessage));
    TAM_ASSIGN(std::optional<TagGroup> found, with_connection(library.db, [&](Connection& conn) {
                   return find_tag_group_by_name(conn, *trimmed);
               }));
    // As for tags, only another id clashes, and the clash is tested before the id.
    if (found && found->id != id) {
        return AppError::invalid_input("グループ「" + found->name + "」は既に存在します");
    }
    return with_transaction(library.db, [&](Connection& conn) -> Status {
        TAM_ASSIGN(bool changed, update_tag_group_name(conn, id, *trimmed));
        if (!changed) return group_not_found(id);
        return {};
    });
}

Status delete_tag_group(Library& library, std::string_view id) {
    return with_transaction(library.db, [&](Connection& conn) { return remove_tag_group(conn, id); });
}

Status set_tag_group_color(Library& library, std::string_view id, const std::optional<std::string>& color) {
    // A present colour is checked before any transaction; nullopt clears the colour and needs no
    // check.
    if (color && !is_valid_color(*color)) {
        return AppError::invalid_input("色は #RRGGBB 形式で指定してください: " + *color);
    }
    return with_transaction(library.db, [&](Connection& conn) -> Status {
        TAM_ASSIGN(bool changed, update_tag_group_color(conn, id, color));
        if (!changed) return group_not_found(id);
        return {};
    });
}

}  // namespace tamsorel
