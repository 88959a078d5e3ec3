#pragma once
// The JSON shape of every command's reply, one builder per shape, each named <shape>_json.
// Objects have camelCase keys in field order, every key present, null for an absent value.

#include "error/result.h"
#include "import/import_pipeline.h"
#include "services/library_content/integrity.h"
#include "library/recent_libraries.h"
#include "repository/item.h"
#include "repository/tag_repository.h"
#include "services/item_links.h"
#include "services/item_query.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamsorel {

// The reply of a command that answers nothing: null, or the failure.
Result<Json> null_reply(Status status);

// "id", "displayName", "fileName", "ext", "kind", "size", "excerpt", "width", "height",
// "latitude", "longitude", "trashedAt", "importedAt", "modifiedAt", "createdAt"; a latitude or
// longitude that is not finite is null.
Json item_json(const Item& item);
// The members of item_json, then "thumbPath", then "tagIds".
Json item_view_json(const ItemView& view);
Json item_views_json(const std::vector<ItemView>& views);
// {"items": [...], "total": n}.
Json item_query_page_json(const ItemQueryPage& page);
// {"items": [...]}: the query's page without its total.
Json item_page_json(const std::vector<ItemView>& items);
// {"links": [...], "backlinks": [...]}.
Json item_links_json(const ItemLinks& links);
// {"camera": text or null}.
Json item_exif_json(const std::optional<std::string>& camera);

Json tag_json(const Tag& tag);                                    // id, name, groupId, sortOrder, lastUsedAt
Json tags_with_counts_json(const std::vector<TagWithCount>& tags);  // each: ... then itemCount
Json tag_group_json(const TagGroup& group);                       // id, name, color, sortOrder
Json tag_groups_json(const std::vector<TagGroup>& groups);
Json tag_usage_json(const std::vector<TagCount>& usage);          // each: tagId, count
Json smart_filter_json(const SmartFilter& filter);                // id, name, query (the stored text), sortOrder
Json smart_filters_json(const std::vector<SmartFilter>& filters);

// {"imported": [items], "skipped": [{"path", "reason"}]}.
Json import_report_json(ImportReport report);

// {"path", "name", "formatVersion"}.
Json library_info_json(const std::string& path, const std::string& name, uint32_t format_version);
// [{"path", "name", "lastOpenedAt"}...].
Json recent_libraries_json(const std::vector<RecentLibrary>& list);
// {"missing": [{"id", "displayName"}...], "orphanDirs": [...], "thumbsQueued", "ftsRebuilt",
// "refreshed"}.
Json check_report_json(const CheckReport& report);

}  // namespace tamsorel
