#pragma once
// The tag rules behind the tag commands, shared with the import and the migration tool.
// These work on a bare Library (no AppState, no dispatcher). The caller keeps other writers
// away between a name lookup and its insert: the desktop program holds the library lock, the
// migration tool is single-threaded.

#include "error/result.h"
#include "library/library.h"
#include "repository/tag_repository.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsorel {

inline constexpr std::string_view kTagNameEmptyMessage = "タグ名を入力してください";
inline constexpr std::string_view kGroupNameEmptyMessage = "グループ名を入力してください";

// A typed tag or group name with Unicode White_Space removed at both ends, in NFC; nullopt when
// nothing is left.
std::optional<std::string> trimmed_name(std::string_view name);

// The tag whose name equals the trimmed `name` (both in NFC) without regard to ASCII letter case, returned
// as stored and unchanged; otherwise a new tag (new id, the trimmed name, no group, sort order
// 0, created and last used now). InvalidInput "タグ名を入力してください" for an empty name;
// Db on a database failure (nothing is created).
Result<Tag> get_or_create_tag(Library& library, std::string_view name);

// Every tag with the number of its items outside the trash, and every group, in list order.
Result<std::vector<TagWithCount>> tags_with_counts(Library& library);
Result<std::vector<TagGroup>> tag_groups(Library& library);

// In one transaction: attaches every (item, tag) pair, items in the outer loop (existing pairs
// stay), then sets last_used_at of every given tag to now (also when `item_ids` is empty).
// Db on any failure (an id naming no item or tag included); nothing of the call remains then.
Status add_tags_to_items(Library& library, const std::vector<std::string>& item_ids,
                         const std::vector<std::string>& tag_ids);

// The group with the trimmed `name` (ASCII case ignored) as stored, else a new one (no colour,
// sort order 0). InvalidInput "グループ名を入力してください" for an empty name.
Result<TagGroup> get_or_create_tag_group(Library& library, std::string_view name);

// InvalidInput "タグが見つかりません: {id}".
AppError tag_not_found(std::string_view id);

// A colour is exactly "#" followed by six ASCII hexadecimal digits (7 bytes).
bool is_valid_color(std::string_view color);

// The rules behind the other tag and group commands. Each fails with InvalidInput and the
// message the user sees, or Db; a failed call leaves the database as it was.

// Renames a tag: the trimmed name must be free (another tag holding it without regard to ASCII
// case: "タグ「{stored name}」は既に存在します", tested before the id), then "タグが見つかりません: {id}".
Status rename_tag(Library& library, std::string_view id, std::string_view name);
// Deletes a tag (its item pairs go with it); an unknown id is no error.
Status delete_tag(Library& library, std::string_view id);
// Moves every item of `from` to `into`, then deletes `from`.
Status merge_tags(Library& library, std::string_view from, std::string_view into);
// Puts a tag into a group, or with nullopt takes it out of its group.
Status set_tag_group(Library& library, std::string_view id, const std::optional<std::string>& group_id);
// Removes every given (item, tag) pair in one transaction; missing pairs are no error.
Status remove_tags_from_items(Library& library, const std::vector<std::string>& item_ids,
                              const std::vector<std::string>& tag_ids);
// How many of the given items carry each tag (a repeated id counts once); order not fixed.
Result<std::vector<TagCount>> tag_usage(Library& library, const std::vector<std::string>& item_ids);

Status rename_tag_group(Library& library, std::string_view id, std::string_view name);
Status delete_tag_group(Library& library, std::string_view id);
// The colour is tested before the database is touched; nullopt removes the colour.
Status set_tag_group_color(Library& library, std::string_view id, const std::optional<std::string>& color);

}  // namespace tamsorel
