/*
 * Turns tag records into JSON objects for the interface, each writer building a fresh object key
 * by key. Tags and tags with counts share tag_fields, so their common keys are written the same
 * way.
 */
#include "services/tag_json.h"

namespace tamsorel {
namespace {

// An absent value becomes JSON null rather than a missing key or an empty string, so the key is
// always present.
Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// The keys a tag and a tag with its count share, in their order.
template <class T>
Json tag_fields(const T& tag) {
    Json out = Json::object();
    out["id"] = tag.id;
    out["name"] = tag.name;
    out["groupId"] = opt_text(tag.group_id);
    out["sortOrder"] = tag.sort_order;
    out["lastUsedAt"] = tag.last_used_at;
    return out;
}

}  // namespace

Json write_tag(const Tag& tag) { return tag_fields(tag); }

Json write_tag_with_count(const TagWithCount& tag) {
    // itemCount is set after the shared keys, so it comes after lastUsedAt.
    Json out = tag_fields(tag);
    out["itemCount"] = tag.item_count;
    return out;
}

Json write_tag_group(const TagGroup& group) {
    Json out = Json::object();
    out["id"] = group.id;
    out["name"] = group.name;
    out["color"] = opt_text(group.color);
    out["sortOrder"] = group.sort_order;
    return out;
}

Json write_tag_usage(const TagCount& usage) {
    Json out = Json::object();
    out["tagId"] = usage.tag_id;
    out["count"] = usage.count;
    return out;
}

Json write_smart_filter(const SmartFilter& filter) {
    Json out = Json::object();
    out["id"] = filter.id;
    out["name"] = filter.name;
    out["query"] = filter.query;
    out["sortOrder"] = filter.sort_order;
    return out;
}

}  // namespace tamsorel
