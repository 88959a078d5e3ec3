#pragma once
// The item record: one stored file (or note) of a library.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamsorel {

using Json = nlohmann::ordered_json;

enum class ItemKind { Note, Image, Document, Other };

// "note", "image", "document" or "other".
std::string_view item_kind_word(ItemKind kind);
// Bytewise match of "note", "image" or "document"; any other text (other case too) is Other.
ItemKind item_kind_from_word(std::string_view word);

struct Item {
    std::string id;            // lower-case ULID
    std::string display_name;  // the name shown to the user
    std::string file_name;     // the stored file's name inside the item's folder
    std::string ext;           // lower case, without the dot; empty when none
    ItemKind kind = ItemKind::Other;
    int64_t size = 0;
    std::optional<std::string> excerpt;
    std::optional<int64_t> width;
    std::optional<int64_t> height;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<int64_t> trashed_at;
    int64_t imported_at = 0;
    int64_t modified_at = 0;
    int64_t created_at = 0;

    bool operator==(const Item&) const = default;
};

}  // namespace tamsorel
