#include "services/tag_service.h"

#include "library/text_helpers.h"
#include "repository/item_repository.h"
#include "services/item_condition.h"
#include "util/ulid.h"
#include "util/unicode.h"

namespace tamsorel {

std::optional<std::string> trimmed_name(std::string_view name) {
    std::string_view t = trim_white_space(name);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

Result<Tag> get_or_create_tag(Library& library, std::string_view name) {
    std::optional<std::string> trimmed = trimmed_name(name);
    if (!trimmed) return AppError::invalid_input(std::string(kTagNameEmptyMessage));

    TAM_ASSIGN(std::optional<Tag> found,
               with_connection(library.db, [&](Connection& conn) { return find_tag_by_name(conn, *trimmed); }));
    if (found) return std::move(*found);

    const int64_t now = now_unix_seconds();
    Tag tag{new_ulid(), std::move(*trimmed), std::nullopt, 0, now};
    TAM_TRY(with_transaction(library.db, [&](Connection& conn) -> Status {
        TAM_TRY(conn.execute(
            "INSERT INTO tags (id, name, group_id, sort_order, created_at, last_used_at)\n"
            "         VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
            tag.id, tag.name, std::nullopt, int64_t{0}, now, now));
        return {};
    }));
    return tag;
}

Status add_tags_to_items(Library& library, const std::vector<std::string>& item_ids,
                         const std::vector<std::string>& tag_ids) {
    return with_transaction(library.db, [&](Connection& conn) -> Status {
        for (const auto& item_id : item_ids) TAM_TRY(add_item_tag(conn, item_id, tag_ids));
        const int64_t now = now_unix_seconds();
        for (const auto& tag_id : tag_ids) {
            TAM_TRY(conn.execute("UPDATE tags SET last_used_at = ?2 WHERE id = ?1", tag_id, now));
        }
        return {};
    });
}

Result<TagGroup> get_or_create_tag_group(Library& library, std::string_view name) {
    std::optional<std::string> trimmed = trimmed_name(name);
    if (!trimmed) return AppError::invalid_input(std::string(kGroupNameEmptyMessage));

    TAM_ASSIGN(std::optional<TagGroup> found, with_connection(library.db, [&](Connection& conn) {
                   return find_tag_group_by_name(conn, *trimmed);
               }));
    if (found) return std::move(*found);

    TagGroup group{new_ulid(), std::move(*trimmed), std::nullopt, 0};
    TAM_TRY(with_transaction(library.db, [&](Connection& conn) -> Status {
        TAM_TRY(conn.execute("INSERT INTO tag_groups (id, name, color, sort_order) VALUES (?1, ?2, ?3, ?4)",
                             group.id, group.name, std::nullopt, int64_t{0}));
        return {};
    }));
    return group;
}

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
namespace {

// How many rows a "SELECT COUNT(*) ... WHERE id = ?1" finds.
Result<int64_t> count_rows(Connection& conn, std::string_view sql, std::string_view id) {
    return conn.query_one<int64_t>(sql, [](const Row& row) { return row.i64(0); }, id);
}

AppError tag_not_found(std::string_view id) {
    return AppError::invalid_input("タグが見つかりません: " + std::string(id));
}

AppError group_not_found(std::string_view id) {
    return AppError::invalid_input("グループが見つかりません: " + std::string(id));
}

}  // namespace

Status rename_tag(Library& library, std::string_view id, std::string_view name) {
    std::optional<std::string> trimmed = trimmed_name(name);
    if (!trimmed) return AppError::invalid_input(std::string(kTagNameEmptyMessage));
    TAM_ASSIGN(std::optional<Tag> found,
               with_connection(library.db, [&](Connection& conn) { return find_tag_by_name(conn, *trimmed); }));
    if (found && found->id != id) {
        return AppError::invalid_input("タグ「" + found->name + "」は既に存在します");
    }
    return with_transaction(library.db, [&](Connection& conn) -> Status {
        TAM_ASSIGN(int64_t changed, conn.execute("UPDATE tags SET name = ?2 WHERE id = ?1", id, *trimmed));
        if (changed == 0) return tag_not_found(id);
        return {};
    });
}

Status delete_tag(Library& library, std::string_view id) {
    return with_transaction(library.db, [&](Connection& conn) -> Status {
        TAM_TRY(conn.execute("DELETE FROM tags WHERE id = ?1", id));
        return {};
    });
}

Status merge_tags(Library& library, std::string_view from, std::string_view into) {
    if (from == into) return AppError::invalid_input("同じタグへは統合できません");
    return with_transaction(library.db, [&](Connection& conn) -> Status {
        TAM_ASSIGN(int64_t into_count, count_rows(conn, "SELECT COUNT(*) FROM tags WHERE id = ?1", into));
        if (into_count == 0) return AppError::invalid_input("統合先のタグがありません");
        TAM_TRY(conn.execute(
            "INSERT OR IGNORE INTO item_tags (item_id, tag_id)\n"
            "             SELECT item_id, ?2 FROM item_tags WHERE tag_id = ?1",
            from, into));
        TAM_ASSIGN(int64_t deleted, conn.execute("DELETE FROM tags WHERE id = ?1", from));
        if (deleted == 0) return AppError::invalid_input("統合元のタグがありません");
        return {};
    });
}

Status set_tag_group(Library& library, std::string_view id, const std::optional<std::string>& group_id) {
    return with_transaction(library.db, [&](Connection& conn) -> Status {
        if (group_id) {
            TAM_ASSIGN(int64_t n, count_rows(conn, "SELECT COUNT(*) FROM tag_groups WHERE id = ?1", *group_id));
            if (n == 0) return AppError::invalid_input("グループがありません");
        }
        TAM_ASSIGN(int64_t changed, conn.execute("UPDATE tags SET group_id = ?2 WHERE id = ?1", id, group_id));
        if (changed == 0) return tag_not_found(id);
        return {};
    });
}

Status remove_tags_from_items(Library& library, const std::vector<std::string>& item_ids,
                              const std::vector<std::string>& tag_ids) {
    return with_transaction(library.db, [&](Connection& conn) -> Status {
        for (const auto& item_id : item_ids) {
            for (const auto& tag_id : tag_ids) {
                TAM_TRY(conn.execute("DELETE FROM item_tags WHERE item_id = ?1 AND tag_id = ?2", item_id, tag_id));
            }
        }
        return {};
    });
}

Result<std::vector<TagCount>> tag_usage(Library& library, const std::vector<std::string>& item_ids) {
    if (item_ids.empty()) return std::vector<TagCount>{};
    return with_connection(library.db, [&](Connection& conn) -> Result<std::vector<TagCount>> {
        if (item_ids.size() <= kMaxInlineListLength) return load_tag_counts(conn, item_ids);
        // A long selection is bound as one JSON array, so it never meets SQLite's limit on
        // bound parameters.
        TAM_ASSIGN(Statement st, conn.prepare("SELECT tag_id, COUNT(*) FROM item_tags WHERE item_id IN "
                                              "(SELECT value FROM json_each(?1)) GROUP BY tag_id"));
        TAM_TRY(st.bind(1, Json(item_ids).dump(-1, ' ', false, Json::error_handler_t::replace)));
        return collect_rows<TagCount>(st, read_tag_count_row);
    });
}

Status rename_tag_group(Library& library, std::string_view id, std::string_view name) {
    std::optional<std::string> trimmed = trimmed_name(name);
    if (!trimmed) return AppError::invalid_input(std::string(kGroupNameEmptyMessage));
    TAM_ASSIGN(std::optional<TagGroup> found, with_connection(library.db, [&](Connection& conn) {
                   return find_tag_group_by_name(conn, *trimmed);
               }));
    if (found && found->id != id) {
        return AppError::invalid_input("グループ「" + found->name + "」は既に存在します");
    }
    return with_transaction(library.db, [&](Connection& conn) -> Status {
        TAM_ASSIGN(int64_t changed, conn.execute("UPDATE tag_groups SET name = ?2 WHERE id = ?1", id, *trimmed));
        if (changed == 0) return group_not_found(id);
        return {};
    });
}

Status delete_tag_group(Library& library, std::string_view id) {
    return with_transaction(library.db, [&](Connection& conn) -> Status {
        TAM_TRY(conn.execute("DELETE FROM tag_groups WHERE id = ?1", id));
        return {};
    });
}

Status set_tag_group_color(Library& library, std::string_view id, const std::optional<std::string>& color) {
    if (color && !is_valid_color(*color)) {
        return AppError::invalid_input("色は #RRGGBB 形式で指定してください: " + *color);
    }
    return with_transaction(library.db, [&](Connection& conn) -> Status {
        TAM_ASSIGN(int64_t changed, conn.execute("UPDATE tag_groups SET color = ?2 WHERE id = ?1", id, color));
        if (changed == 0) return group_not_found(id);
        return {};
    });
}

}  // namespace tamsorel
