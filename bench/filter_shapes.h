#pragma once
// The shapes of filter the search benchmarks measure, on a library that bench_ui_library or
// bench_store_bench wrote: texts common, rare and matching nothing, tags of much and middling
// use, kinds, the untagged section, positions, time ranges, ids and the trash.

#include "fixture_library.h"
#include "repository/item_search.h"

#include <string>
#include <vector>

namespace tamsorel::bench {

struct FilterShape {
    std::string label;
    ItemFilter filter;
};

// The filter as the window sends it (the `filter` argument of items_page and items_count).
inline Json filter_json(const ItemFilter& f) {
    Json j = Json::object();
    if (f.text) j["text"] = *f.text;
    if (!f.tag_ids.empty()) j["tagIds"] = f.tag_ids;
    if (f.tag_mode == TagMode::Or) j["tagMode"] = "or";
    if (f.untagged_only) j["untaggedOnly"] = true;
    if (!f.kinds.empty()) {
        Json kinds = Json::array();
        for (ItemKind k : f.kinds) kinds.push_back(std::string(item_kind_word(k)));
        j["kinds"] = kinds;
    }
    if (f.in_trash) j["inTrash"] = true;
    if (f.has_location) j["hasLocation"] = true;
    if (f.modified_from) j["modifiedFrom"] = *f.modified_from;
    if (f.modified_to) j["modifiedTo"] = *f.modified_to;
    if (f.created_from) j["createdFrom"] = *f.created_from;
    if (f.created_to) j["createdTo"] = *f.created_to;
    if (f.ids) j["ids"] = *f.ids;
    return j;
}

// The sort key's name in the window's calls.
inline const char* sort_name(SortKey sort) {
    static const char* const names[] = {"importedDesc", "importedAsc", "modifiedDesc", "modifiedAsc", "createdDesc",
                                        "createdAsc",   "nameAsc",     "nameDesc",     "sizeDesc",    "sizeAsc"};
    return names[static_cast<std::size_t>(sort)];
}

inline std::vector<FilterShape> filter_shapes(Connection& conn) {
    // A tag of average use, the most used one, and 100 ids spread over the library.
    const auto tags = must(conn.query_all<std::string>(
        "SELECT tag_id FROM (SELECT tag_id, COUNT(*) AS n FROM item_tags GROUP BY tag_id) ORDER BY n DESC",
        [](const Row& r) { return r.text(0); }));
    const auto ids = must(
        conn.query_all<std::string>("SELECT id FROM items WHERE rowid % 5000 = 7", [](const Row& r) { return r.text(0); }));
    const std::string common_tag = tags.front(), middle_tag = tags[tags.size() / 2];
    // The fixture's items were imported one a second from `start`, modified up to 100 000 s
    // before and made up to as long again before that.
    const int64_t day = 86400, start = 1700000000;
    std::vector<FilterShape> shapes;
    auto add = [&](const char* label, auto&& set) {
        ItemFilter f;
        set(f);
        shapes.push_back({label, f});
    };
    add("no filter", [](ItemFilter&) {});
    add("text 'r'", [](ItemFilter& f) { f.text = "r"; });
    add("text 'rep'", [](ItemFilter& f) { f.text = "rep"; });
    add("text '会議'", [](ItemFilter& f) { f.text = "会議"; });
    add("text '東京の会議'", [](ItemFilter& f) { f.text = "東京の会議"; });
    add("text 'zqx' (none)", [](ItemFilter& f) { f.text = "zqx"; });
    add("most used tag", [&](ItemFilter& f) { f.tag_ids = {common_tag}; });
    add("tag of middle use", [&](ItemFilter& f) { f.tag_ids = {middle_tag}; });
    add("two tags, or", [&](ItemFilter& f) {
        f.tag_ids = {common_tag, middle_tag};
        f.tag_mode = TagMode::Or;
    });
    add("kind image", [](ItemFilter& f) { f.kinds = {ItemKind::Image}; });
    add("kind note + text 'rep'", [](ItemFilter& f) {
        f.kinds = {ItemKind::Note};
        f.text = "rep";
    });
    add("untagged", [](ItemFilter& f) { f.untagged_only = true; });
    add("has location", [](ItemFilter& f) { f.has_location = true; });
    add("modified, 1 day", [&](ItemFilter& f) {
        f.modified_from = start + 100000;
        f.modified_to = start + 100000 + day;
    });
    add("modified since the start", [&](ItemFilter& f) { f.modified_from = start - 200000; });
    add("modified before day 2", [&](ItemFilter& f) { f.modified_to = start + 100000; });
    add("created, 1 day", [&](ItemFilter& f) {
        f.created_from = start + 100000;
        f.created_to = start + 100000 + day;
    });
    add("100 ids", [&](ItemFilter& f) { f.ids = ids; });
    add("in trash", [](ItemFilter& f) { f.in_trash = true; });
    add("in trash + text 'r'", [](ItemFilter& f) {
        f.in_trash = true;
        f.text = "r";
    });
    add("in trash + text 'rep'", [](ItemFilter& f) {
        f.in_trash = true;
        f.text = "rep";
    });
    return shapes;
}

}  // namespace tamsorel::bench
