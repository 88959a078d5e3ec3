#include "repository/item.h"

#include <cmath>

namespace tamsorel {

std::string_view item_kind_word(ItemKind kind) {
    switch (kind) {
    case ItemKind::Note: return "note";
    case ItemKind::Image: return "image";
    case ItemKind::Document: return "document";
    case ItemKind::Other: return "other";
    }
    return "other";
}

ItemKind item_kind_from_word(std::string_view word) {
    if (word == "note") return ItemKind::Note;
    if (word == "image") return ItemKind::Image;
    if (word == "document") return ItemKind::Document;
    return ItemKind::Other;
}

namespace {

template <class T>
Json opt(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

Json coordinate(const std::optional<double>& v) {
    return v && std::isfinite(*v) ? Json(*v) : Json(nullptr);
}

}  // namespace

Json write_item(const Item& item) {
    Json j = Json::object();
    j["id"] = item.id;
    j["displayName"] = item.display_name;
    j["fileName"] = item.file_name;
    j["ext"] = item.ext;
    j["kind"] = write_item_kind(item.kind);
    j["size"] = item.size;
    j["excerpt"] = opt(item.excerpt);
    j["width"] = opt(item.width);
    j["height"] = opt(item.height);
    j["latitude"] = coordinate(item.latitude);
    j["longitude"] = coordinate(item.longitude);
    j["trashedAt"] = opt(item.trashed_at);
    j["importedAt"] = item.imported_at;
    j["modifiedAt"] = item.modified_at;
    j["createdAt"] = item.created_at;
    return j;
}

}  // namespace tamsorel
