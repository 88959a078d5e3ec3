#include "services/item_query.h"

#include "library/paths.h"
#include "repository/item_repository.h"
#include "repository/tag_repository.h"
#include "services/item_condition.h"
#include "util/unicode.h"

#include <system_error>

namespace tamsorel {
namespace {

struct RawPage {
    std::vector<Item> items;
    int64_t total = 0;
    std::vector<ItemTagPair> pairs;
};

}  // namespace

Result<ItemQueryPage> query_items(Library& library, const ItemFilter& filter, SortKey sort, int64_t limit,
                                  int64_t offset) {
    const SqlCondition cond = build_item_condition(filter);

    TAM_ASSIGN(RawPage raw, with_connection(library.db, [&](Connection& conn) -> Result<RawPage> {
        RawPage out;
        {
            TAM_ASSIGN(Statement count, conn.prepare("SELECT COUNT(*) FROM items WHERE " + cond.text));
            TAM_TRY(bind_params(count, cond.params));
            TAM_ASSIGN(bool has_row, count.step());
            if (!has_row) return AppError::db(std::string(kNoRowsText));
            TAM_ASSIGN(out.total, count.row().i64(0));
        }
        std::string sql = "SELECT ";
        sql += ITEM_COLUMNS;
        sql += " FROM items WHERE ";
        sql += cond.text;
        sql += " ORDER BY ";
        sql += sort_key_order_by(sort);
        sql += " LIMIT " + std::to_string(limit) + " OFFSET " + std::to_string(offset);
        TAM_ASSIGN(Statement page, conn.prepare(sql));
        TAM_TRY(bind_params(page, cond.params));
        TAM_ASSIGN(out.items, collect_items(page));

        std::vector<std::string> ids;
        ids.reserve(out.items.size());
        for (const auto& item : out.items) ids.push_back(item.id);
        TAM_ASSIGN(out.pairs, load_item_tag_pairs(conn, ids));
        return out;
    }));

    std::map<std::string, std::vector<std::string>> tags_by_item;
    for (auto& pair : raw.pairs) tags_by_item[pair.item_id].push_back(std::move(pair.tag_id));

    ItemQueryPage page;
    page.total = raw.total;
    page.items.reserve(raw.items.size());
    for (auto& item : raw.items) {
        std::vector<std::string> tags;
        if (auto it = tags_by_item.find(item.id); it != tags_by_item.end()) tags = std::move(it->second);
        page.items.push_back(build_item_view(library.root, std::move(item), std::move(tags)));
    }
    return page;
}

ItemView build_item_view(const std::filesystem::path& root, Item item, std::vector<std::string> tag_ids) {
    ItemView view{std::move(item), std::nullopt, std::move(tag_ids)};
    auto path = thumb_path(root, view.item.id);
    if (path.ok()) {
        std::error_code ec;
        const auto st = std::filesystem::status(*path, ec);
        if (!ec && std::filesystem::is_regular_file(st)) view.thumb_path = to_valid_utf8(path->native());
    }
    return view;
}

std::vector<ItemView> build_item_views(const Library& library, std::vector<Item> items,
                                       const std::map<std::string, std::vector<std::string>>& tags_by_item) {
    std::vector<ItemView> views;
    views.reserve(items.size());
    for (auto& item : items) {
        std::vector<std::string> tags;
        if (auto it = tags_by_item.find(item.id); it != tags_by_item.end()) tags = it->second;
        views.push_back(build_item_view(library.root, std::move(item), std::move(tags)));
    }
    return views;
}

Json write_item_view(const ItemView& view) {
    Json out = write_item(view.item);
    out["thumbPath"] = view.thumb_path ? Json(*view.thumb_path) : Json(nullptr);
    out["tagIds"] = Json(view.tag_ids);
    return out;
}

Json write_item_views(const std::vector<ItemView>& views) {
    Json out = Json::array();
    for (const auto& v : views) out.push_back(write_item_view(v));
    return out;
}

Json write_item_query_page(const ItemQueryPage& page) {
    Json out = Json::object();
    out["items"] = write_item_views(page.items);
    out["total"] = page.total;
    return out;
}

}  // namespace tamsorel
