#pragma once
// Records of tags, tag groups, smart filters and item links as the database gives them, their
// row readers, the lookups by name (COLLATE NOCASE: ASCII letters only), the inserts of smart
// filters and links, and the tag pairs of a list of items. The caller holds the database lock.

#include "error/result.h"
#include "repository/database.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsorel {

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

// List statements whose rows the readers below take.
inline constexpr std::string_view TAG_LIST_SQL =
    "SELECT t.id, t.name, t.group_id, t.sort_order, t.last_used_at,\n"
    "                COUNT(CASE WHEN i.trashed_at IS NULL THEN it.item_id END) AS item_count\n"
    "         FROM tags t\n"
    "         LEFT JOIN item_tags it ON it.tag_id = t.id\n"
    "         LEFT JOIN items i ON i.id = it.item_id\n"
    "         GROUP BY t.id\n"
    "         ORDER BY t.sort_order, t.name COLLATE NOCASE";
inline constexpr std::string_view TAG_GROUP_LIST_SQL =
    "SELECT id, name, color, sort_order FROM tag_groups ORDER BY sort_order, name COLLATE NOCASE";
inline constexpr std::string_view SMART_FILTER_LIST_SQL =
    "SELECT id, name, query, sort_order FROM smart_filters\n"
    "         ORDER BY sort_order, created_at";
// "SELECT tag_id, COUNT(*) FROM item_tags WHERE item_id IN (?,?,...) GROUP BY tag_id" for n ids.
std::string tag_count_sql(std::size_t n);

// "?" n times joined by "," (no blanks); empty for 0.
std::string placeholders(std::size_t n);

// Row readers (columns in the order of the statements above).
Result<Tag> read_tag_row(const Row& row);                     // id, name, group_id, sort_order, last_used_at
Result<TagWithCount> read_tag_with_count_row(const Row& row);  // ... then item_count
Result<TagGroup> read_tag_group_row(const Row& row);          // id, name, color, sort_order
Result<SmartFilter> read_smart_filter_row(const Row& row);    // id, name, query, sort_order
Result<ItemTagPair> read_item_tag_pair_row(const Row& row);   // item_id, tag_id
Result<TagCount> read_tag_count_row(const Row& row);          // tag_id, count

// Steps a TAG_GROUP_LIST_SQL statement: the next group, nullopt at the end, or the row's error.
Result<std::optional<TagGroup>> next_tag_group_row(Statement& stmt);

// Steps a statement to its end, reading each row with `reader`; the first failing row ends it.
template <class T, class Reader>
Result<std::vector<T>> collect_rows(Statement& stmt, Reader&& reader) {
    std::vector<T> out;
    for (;;) {
        TAM_ASSIGN(bool has_row, stmt.step());
        if (!has_row) break;
        TAM_ASSIGN(T value, reader(stmt.row()));
        out.push_back(std::move(value));
    }
    return out;
}

// Convenience: the whole tag list / group list / smart filter list.
Result<std::vector<TagWithCount>> list_tags_with_counts(Connection& conn);
Result<std::vector<TagGroup>> list_tag_groups(Connection& conn);
Result<std::vector<SmartFilter>> list_smart_filters(Connection& conn);

// Lookups by name, ignoring the case of ASCII letters only.
Result<std::optional<Tag>> find_tag_by_name(Connection& conn, std::string_view name);
Result<std::optional<TagGroup>> find_tag_group_by_name(Connection& conn, std::string_view name);
Result<std::optional<std::string>> find_smart_filter_id_by_name(Connection& conn, std::string_view name);

// Inserts a smart filter (sort_order stays at its default 0).
Status insert_smart_filter(Connection& conn, std::string_view id, std::string_view name,
                           std::string_view query, int64_t created_at);

// "INSERT OR IGNORE INTO item_links": an existing link keeps its first created_at.
Status add_item_link(Connection& conn, std::string_view from_id, std::string_view to_id, int64_t created_at);

// The (item_id, tag_id) pairs of the listed items, in no fixed order; an empty list runs no
// statement. The IN list is never split (more than 32766 ids fail with Db).
Result<std::vector<ItemTagPair>> load_item_tag_pairs(Connection& conn, const std::vector<std::string>& item_ids);

// Tag counts of a selection of items (tag_count_sql).
Result<std::vector<TagCount>> load_tag_counts(Connection& conn, const std::vector<std::string>& item_ids);

}  // namespace tamsorel
