/*
 * Builds each command's reply JSON from repository and service structs. Small helpers share the
 * rules. opt turns an empty optional into null, and coordinate also nulls a non-finite double.
 * array_json reserves room, then maps a vector element by element. Members appends keys straight
 * onto the object's member list in the order written. Builders that extend another object reserve
 * the extra room up front, so their later appends don't regrow the list: item_json for
 * item_view_json, and tag_fields for tags_with_counts_json.
 */
#include "commands/reply_json.h"

#include <cmath>
#include <utility>

namespace tamsorel {
namespace {

template <class T>
Json opt(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

Json coordinate(const std::optional<double>& v) { return v && std::isfinite(*v) ? Json(*v) : Json(nullptr); }

template <class T, class Writer>
Json array_json(const std::vector<T>& values, Writer&& write) {
    Json out = Json::array();
    // Reserving first means n rows grow the array's storage once instead of repeatedly.
    out.get_ref<Json::array_t&>().reserve(values.size());
    for (const auto& v : values) out.push_back(write(v));
    return out;
}

// Appends members to an object in the order given, without the search for an existing key that
// operator[] makes and without regrowing the member list one at a time (whose members, keyed by
// const strings, are copied each time): for the large lists of items.
class Members {
public:
    // Keeps a reference into object's member list, so it must not outlive object. The reserve adds
    // expected to the current size, so a second Members on an already filled object grows it only
    // by its own count.
    Members(Json& object, std::size_t expected) : members_(object.get_ref<Json::object_t&>()) {
        members_.reserve(members_.size() + expected);
    }
    // Unlike operator[], no lookup is made, so adding a key already present leaves two members
    // with that key.
    void add(std::string key, Json value) { members_.emplace_back(std::move(key), std::move(value)); }

private:
    Json::object_t& members_;
};

// The keys a tag and a tag with its count share, in their order; room for `more` members after
// them (the tag list has thousands of rows).
template <class T>
Json tag_fields(const T& tag, std::size_t more = 0) {
    Json out = Json::object();
    // Reserves 5 for the shared keys plus more: tags_with_counts_json passes 1 for itemCount, so
    // all 6 slots are reserved at once.
    Members m(out, 5 + more);
    m.add("id", tag.id);
    m.add("name", tag.name);
    m.add("groupId", opt(tag.group_id));
    m.add("sortOrder", tag.sort_order);
    m.add("lastUsedAt", tag.last_used_at);
    return out;
}

}  // namespace

Result<Json> null_reply(Status status) {
    // A failed status passes its error through; a successful one answers null.
    if (!status.ok()) return std::move(status).error();
    return Json(nullptr);
}

Json item_json(const Item& item) {
    Json j = Json::object();
    Members m(j, 17);  // room for the two members that item_view_json adds
    m.add("id", item.id);
    m.add("displayName", item.display_name);
    m.add("fileName", item.file_name);
    m.add("ext", item.ext);
    m.add("kind", std::string(item_kind_word(item.kind)));
    m.add("size", item.size);
    m.add("excerpt", opt(item.excerpt));
    m.add("width", opt(item.width));
    m.add("height", opt(item.height));
    m.add("latitude", coordinate(item.latitude));
    m.add("longitude", coordinate(item.longitude));
    m.add("trashedAt", opt(item.trashed_at));
    m.add("importedAt", item.imported_at);
    m.add("modifiedAt", item.modified_at);
    m.add("createdAt", item.created_at);
    return j;
}

Json item_view_json(const ItemView& view) {
    Json out = item_json(view.item);
    Members m(out, 2);
    m.add("thumbPath", opt(view.thumb_path));
    m.add("tagIds", Json(view.tag_ids));
    return out;
}

Json item_views_json(const std::vector<ItemView>& views) { return array_json(views, item_view_json); }

Json item_query_page_json(const ItemQueryPage& page) {
    Json out = Json::object();
    out["items"] = item_views_json(page.items);
    out["total"] = page.total;
    return out;
}

Json item_page_json(const std::vector<ItemView>& items) {
    Json out = Json::object();
    out["items"] = item_views_json(items);
    return out;
}

Json item_links_json(const ItemLinks& links) {
    Json out = Json::object();
    out["links"] = item_views_json(links.links);
    out["backlinks"] = item_views_json(links.backlinks);
    return out;
}

Json item_exif_json(const std::optional<std::string>& camera) {
    Json out = Json::object();
    out["camera"] = opt(camera);
    return out;
}

Json tag_json(const Tag& tag) { return tag_fields(tag); }

Json tags_with_counts_json(const std::vector<TagWithCount>& tags) {
    return array_json(tags, [](const TagWithCount& tag) {
        Json out = tag_fields(tag, 1);
        // A temporary Members reserving nothing extra: tag_fields(tag, 1) already left the slot,
        // so this append does not regrow the list.
        Members(out, 0).add("itemCount", tag.item_count);
        return out;
    });
}

Json tag_group_json(const TagGroup& group) {
    Json out = Json::object();
    out["id"] = group.id;
    out["name"] = group.name;
    out["color"] = opt(group.color);
    out["sortOrder"] = group.sort_order;
    return out;
}

Json tag_groups_json(const std::vector<TagGroup>& groups) { return array_json(groups, tag_group_json); }

Json tag_usage_json(const std::vector<TagCount>& usage) {
    return array_json(usage, [](const TagCount& count) {
        Json out = Json::object();
        Members m(out, 2);
        m.add("tagId", count.tag_id);
        m.add("count", count.count);
        return out;
    });
}

Json smart_filter_json(const SmartFilter& filter) {
    Json out = Json::object();
    out["id"] = filter.id;
    out["name"] = filter.name;
    out["query"] = filter.query;
    out["sortOrder"] = filter.sort_order;
    return out;
}

Json smart_filters_json(const std::vector<SmartFilter>& filters) { return array_json(filters, smart_filter_json); }

// Takes the report by value so the skipped paths and reasons can be moved into the reply rather
// than copied.
Json import_report_json(ImportReport report) {
    Json skipped = Json::array();
    for (auto& s : report.skipped) {
        Json entry = Json::object();
        entry["path"] = std::move(s.path);
        entry["reason"] = std::move(s.reason);
        skipped.push_back(std::move(entry));
    }
    Json out = Json::object();
    out["imported"] = array_json(report.imported, item_json);
    out["skipped"] = std::move(skipped);
    return out;
}

Json library_info_json(const std::string& path, const std::string& name, uint32_t format_version) {
    Json out = Json::object();
    out["path"] = path;
    out["name"] = name;
    out["formatVersion"] = format_version;
    return out;
}

Json recent_libraries_json(const std::vector<RecentLibrary>& list) {
    return array_json(list, [](const RecentLibrary& entry) {
        Json out = Json::object();
        out["path"] = entry.path;
        out["name"] = entry.name;
        out["lastOpenedAt"] = entry.last_opened_at;
        return out;
    });
}

Json check_report_json(const CheckReport& report) {
    Json out = Json::object();
    out["missing"] = array_json(report.missing, [](const MissingItem& m) {
        Json entry = Json::object();
        entry["id"] = m.id;
        entry["displayName"] = m.display_name;
        return entry;
    });
    // orphan_dirs is converted whole by the Json constructor, while missing maps each entry to
    // {id, displayName}.
    out["orphanDirs"] = Json(report.orphan_dirs);
    out["thumbsQueued"] = report.thumbs_queued;
    out["ftsRebuilt"] = report.fts_rebuilt;
    out["refreshed"] = report.refreshed;
    return out;
}

}  // namespace tamsorel
