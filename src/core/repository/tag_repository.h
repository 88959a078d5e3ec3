#pragma once
// Records of tags, tag groups, smart filters and item links as the database gives them, their
// row readers, and every statement on those tables: lists, lookups by name (COLLATE NOCASE:
// ASCII letters only), inserts, updates and deletes, and the tag pairs and counts of a list of
// items. The caller holds the database lock; writes are meant to run inside its transaction.

#include "error/result.h"
#include "repository/database.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsorel {

// Lists longer than this are bound as one JSON array read with json_each, so no list can run
// into SQLite's limit on bound parameters.
inline constexpr std::size_t kMaxInlineListLength = 500;

struct Tag {
    std::string id;
    std::string name;
    std::optional<std::string> group_id;
    int64_t sort_order = 0;
    int64_t last_used_at = 0;
    bool operator==(const Tag&) const = default;
};

struct TagWithCount {
    std::string id;
    std::string name;
    std::optional<std::string> group_id;
    int64_t sort_order = 0;
    int64_t last_used_at = 0;
    int64_t item_count = 0;  // items carrying the tag that are not in the trash
    bool operator==(const TagWithCount&) const = default;
};

struct TagGroup {
    std::string id;
    std::string name;
    std::optional<std::string> color;  // "#RRGGBB" or none
    int64_t sort_order = 0;
    bool operator==(const TagGroup&) const = default;
};

struct SmartFilter {
    std::string id;
    std::string name;
    std::string query;  // JSON text of an item filter
    int64_t sort_order = 0;
    bool operator==(const SmartFilter&) const = default;
};

struct ItemTagPair {
    std::string item_id;
    std::string tag_id;
    bool operator==(const ItemTagPair&) const = default;
};

struct TagCount {
    std::string tag_id;
    int64_t count = 0;
    bool operator==(const TagCount&) const = default;
};


// Row readers (columns in the order of the statements that select these records).
Result<Tag> read_tag_row(const Row& row);                     // id, name, group_id, sort_order, last_used_at
Result<TagWithCount> read_tag_with_count_row(const Row& row);  // ... then item_count
Result<TagGroup> read_tag_group_row(const Row& row);          // id, name, color, sort_order
Result<SmartFilter> read_smart_filter_row(const Row& row);    // id, name, query, sort_order
Result<ItemTagPair> read_item_tag_pair_row(const Row& row);   // item_id, tag_id
Result<TagCount> read_tag_count_row(const Row& row);          // tag_id, count

// The whole tag list (by sort order, then name without regard to ASCII case; counts leave out
// trashed items), group list (same order) and smart filter list (by sort order, then creation).
Result<std::vector<TagWithCount>> list_tags_with_counts(Connection& conn);
Result<std::vector<TagGroup>> list_tag_groups(Connection& conn);
Result<std::vector<SmartFilter>> list_smart_filters(Connection& conn);

// Every tag's id, name and creation time, oldest first (ties by id), for work that has to tell
// the older of two tags.
struct TagAge {
    std::string id;
    std::string name;
    int64_t created_at = 0;
};
Result<std::vector<TagAge>> list_tags_by_age(Connection& conn);

// Lookups by name, ignoring the case of ASCII letters only.
Result<std::optional<Tag>> find_tag_by_name(Connection& conn, std::string_view name);
Result<std::optional<TagGroup>> find_tag_group_by_name(Connection& conn, std::string_view name);
Result<std::optional<std::string>> find_smart_filter_id_by_name(Connection& conn, std::string_view name);

// Whether a tag / a group with this id exists.
Result<bool> tag_exists(Connection& conn, std::string_view id);
Result<bool> tag_group_exists(Connection& conn, std::string_view id);

// Inserts a tag with `created_at`; its last_used_at is the tag's.
Status insert_tag(Connection& conn, const Tag& tag, int64_t created_at);
// Sets last_used_at of each tag to `now`.
Status touch_tags(Connection& conn, const std::vector<std::string>& tag_ids, int64_t now);
// Each update returns whether the id named a row.
Result<bool> update_tag_name(Connection& conn, std::string_view id, std::string_view name);
Result<bool> update_tag_group_id(Connection& conn, std::string_view id, const std::optional<std::string>& group_id);
// Deletes a tag (its item pairs go with it); whether the id named a row.
Result<bool> remove_tag(Connection& conn, std::string_view id);
// Gives every item that carries `from` the tag `into` too (existing pairs stay).
Status copy_item_tags(Connection& conn, std::string_view from, std::string_view into);
// Removes each (item, tag) pair, items in the outer loop; missing pairs are no error.
Status remove_item_tags(Connection& conn, const std::vector<std::string>& item_ids,
                        const std::vector<std::string>& tag_ids);

// Inserts a group as given.
Status insert_tag_group(Connection& conn, const TagGroup& group);
Result<bool> update_tag_group_name(Connection& conn, std::string_view id, std::string_view name);
Result<bool> update_tag_group_color(Connection& conn, std::string_view id, const std::optional<std::string>& color);
// Deletes a group (its tags stay, without a group).
Status remove_tag_group(Connection& conn, std::string_view id);

// Inserts a smart filter (sort_order stays at its default 0).
Status insert_smart_filter(Connection& conn, std::string_view id, std::string_view name,
                           std::string_view query, int64_t created_at);

// An id that names no filter changes nothing.
Status update_smart_filter_name(Connection& conn, std::string_view id, std::string_view name);
Status remove_smart_filter(Connection& conn, std::string_view id);

// "INSERT OR IGNORE INTO item_links": an existing link keeps its first created_at.
Status add_item_link(Connection& conn, std::string_view from_id, std::string_view to_id, int64_t created_at);
// Removes the link from `from_id` to `to_id` only; no such link is no error.
Status remove_item_link(Connection& conn, std::string_view from_id, std::string_view to_id);

// The (item_id, tag_id) pairs of the listed items, in no fixed order; an empty list runs no
// statement. The IN list is never split (more than 32766 ids fail with Db).
Result<std::vector<ItemTagPair>> load_item_tag_pairs(Connection& conn, const std::vector<std::string>& item_ids);

// How many of the listed items carry each tag (a repeated id counts once), in no fixed order.
// Up to kMaxInlineListLength ids are bound one by one; a longer list is bound as one JSON
// array, so it never meets SQLite's limit on bound parameters, and is sorted without repeats
// first, so each item's rows are looked up once, in index order.
Result<std::vector<TagCount>> load_tag_counts(Connection& conn, const std::vector<std::string>& item_ids);

}  // namespace tamsorel
