/*
 * Converts ItemKind to and from the lower-case words that item filters compare with the kind
 * column; both directions fall back to Other, and an enum value outside the switch gives "other".
 */
#include "repository/item.h"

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

}  // namespace tamsorel
