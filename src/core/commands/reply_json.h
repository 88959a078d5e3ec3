#pragma once
// The JSON shape of every command's reply, one writer per shape, each named write_<shape>.
// Objects have camelCase keys in field order, every key present, null for an absent value.

#include "import/import_pipeline.h"
#include "library/integrity.h"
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

// "id", "displayName", "fileName", "ext", "kind", "size", "excerpt", "width", "height",
// "latitude", "longitude", "trashedAt", "importedAt", "modifiedAt", "createdAt"; a latitude or
// longitude that is not finite is null.
Json write_item(const Item& item);
// The members of write_item, then "thumbPath", then "tagIds".
Json write_item_view(const ItemView& view);
Json write_item_views(const std::vector<ItemView>& views);
// {"items": [...], "total": n}.
Json write_item_query_page(const ItemQueryPage& page);
// {"items": [...]}: the query's page without its total.
Json write_item_page(const std::vector<ItemView>& items);
// {"links": [...], "backlinks": [...]}.
Json write_item_links(const services::ItemLinks& links);
// {"camera": text or null}.
Json write_item_exif(const std::optional<std::string>& camera);

Json write_tag(const Tag& tag);                                    // id, name, groupId, sortOrder, lastUsedAt
Json write_tags_with_counts(const std::vector<TagWithCount>& tags);  // each: ... then itemCount
Json write_tag_group(const TagGroup& group);                       // id, name, color, sortOrder
Json write_tag_groups(const std::vector<TagGroup>& groups);
Json write_tag_usage(const std::vector<TagCount>& usage);          // each: tagId, count
Json write_smart_filter(const SmartFilter& filter);                // id, name, query (the stored text), sortOrder
Json write_smart_filters(const std::vector<SmartFilter>& filters);

// {"imported": [items], "skipped": [{"path", "reason"}]}.
Json write_import_report(ImportReport report);

// {"path", "name", "formatVersion"}.
Json write_library_info(const std::string& path, const std::string& name, uint32_t format_version);
// [{"path", "name", "lastOpenedAt"}...].
Json write_recent_libraries(const std::vector<RecentLibrary>& list);
// {"missing": [{"id", "displayName"}...], "orphanDirs": [...], "thumbsQueued", "ftsRebuilt",
// "refreshed"}.
Json write_check_report(const CheckReport& report);

}  // namespace tamsorel
