#pragma once
// The JSON forms of tags, tag groups, tag usage and smart filters (camelCase keys in field
// order, every key present, null for an absent value).

#include "repository/item.h"  // Json
#include "repository/tag_repository.h"

namespace tamsorel {

Json write_tag(const Tag& tag);                        // id, name, groupId, sortOrder, lastUsedAt
Json write_tag_with_count(const TagWithCount& tag);    // ... then itemCount
Json write_tag_group(const TagGroup& group);           // id, name, color, sortOrder
Json write_tag_usage(const TagCount& usage);           // tagId, count
Json write_smart_filter(const SmartFilter& filter);    // id, name, query (the stored text), sortOrder

}  // namespace tamsorel
