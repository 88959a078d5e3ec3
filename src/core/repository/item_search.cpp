#include "repository/item_search.h"

#include "repository/item_columns.h"
#include "repository/item_condition.h"
#include "repository/item_repository.h"

#include <array>

namespace tamsorel {
namespace {

// The fixed ORDER BY text of each sort key; its last term is the id in the same direction.
constexpr std::array<std::string_view, 10> kSortOrderBy = {
    "imported_at DESC, id DESC",
    "imported_at ASC, id ASC",
    "modified_at DESC, id DESC",
    "modified_at ASC, id ASC",
    "created_at DESC, id DESC",
    "created_at ASC, id ASC",
    "display_name COLLATE NOCASE ASC, id ASC",
    "display_name COLLATE NOCASE DESC, id DESC",
    "size DESC, id DESC",
    "size ASC, id ASC",
};

}  // namespace

Result<ItemSearchPage> search_items(Connection& conn, const ItemFilter& filter, SortKey sort, int64_t limit,
                                    int64_t offset) {
    // The count and the page differ at most in how the trash test is written (see
    // build_item_condition); their conditions and parameters are the same.
    const bool plain = only_trash_condition(filter);
    const bool index_order = sort == SortKey::ImportedDesc || sort == SortKey::ImportedAsc ||
                             sort == SortKey::CreatedDesc || sort == SortKey::CreatedAsc;
    const SqlCondition count_cond = build_item_condition(filter, plain);
    const SqlCondition cond = build_item_condition(filter, plain && index_order);

    ItemSearchPage out;
    {
        TAM_ASSIGN(Statement count, conn.prepare("SELECT COUNT(*) FROM items WHERE " + count_cond.text));
        TAM_TRY(bind_params(count, count_cond.params));
        TAM_ASSIGN(bool has_row, count.step());
        if (!has_row) return AppError::db(std::string(kNoRowsText));
        TAM_ASSIGN(out.total, count.row().i64(0));
    }
    std::string page_sql = "SELECT " TAM_ITEM_COLUMNS " FROM items WHERE ";
    page_sql += cond.text;
    page_sql += " ORDER BY ";
    page_sql += kSortOrderBy[static_cast<std::size_t>(sort)];
    page_sql += " LIMIT " + std::to_string(limit) + " OFFSET " + std::to_string(offset);
    TAM_ASSIGN(Statement page, conn.prepare(page_sql));
    TAM_TRY(bind_params(page, cond.params));
    TAM_ASSIGN(out.items, collect_rows<Item>(page, read_item_row));
    return out;
}

}  // namespace tamsorel
