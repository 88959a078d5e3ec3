/*
 * Parses an item's metadata JSON into an EagleItem, accepting either an array read by position or
 * an object read by key. Both paths pass each value to read_field, which picks the reader by field
 * index, and a value of the wrong type becomes a JSON fault at that value's end position.
 */
#include "migrate/eagle_item.h"

#include "util/strict_json.h"

#include <array>

namespace tamsorel::migrate {
namespace {

AppError invalid_type(const StrictJson& v, std::string_view expected) {
    return json_fault("invalid type: " + describe_json_value(v) + ", expected " + std::string(expected), v.end);
}

Result<std::string> read_string(const StrictJson& v) {
    if (v.type != StrictJson::Type::String) return invalid_type(v, "a string");
    return v.text;
}

Result<std::vector<std::string>> read_tags(const StrictJson& v) {
    if (v.type != StrictJson::Type::Array) return invalid_type(v, "a sequence");
    std::vector<std::string> tags;
    tags.reserve(v.elements.size());
    for (const auto& e : v.elements) {
        TAM_ASSIGN(std::string t, read_string(e));
        tags.push_back(std::move(t));
    }
    return tags;
}

Result<bool> read_bool(const StrictJson& v) {
    if (v.type != StrictJson::Type::Bool) return invalid_type(v, "a boolean");
    return v.boolean;
}

// Reads field `index` (0 name, 1 ext, 2 tags, 3 isDeleted) of `item` from `v`.
Status read_field(EagleItem& item, size_t index, const StrictJson& v) {
    switch (index) {
    case 0: { TAM_ASSIGN(item.name, read_string(v)); return {}; }
    case 1: { TAM_ASSIGN(item.ext, read_string(v)); return {}; }
    case 2: { TAM_ASSIGN(item.tags, read_tags(v)); return {}; }
    // The default case handles index 3; callers pass only indexes below kFields.size(), so no
    // other value reaches it.
    default: { TAM_ASSIGN(item.is_deleted, read_bool(v)); return {}; }
    }
}

constexpr std::array<std::string_view, 4> kFields = {"name", "ext", "tags", "isDeleted"};

}  // namespace

Result<EagleItem> parse_eagle_item(std::string_view text) {
    TAM_ASSIGN(StrictJson root, parse_strict_json(text));
    EagleItem item;
    if (root.type == StrictJson::Type::Array) {
        // An array shorter than four leaves the later fields at their defaults; for example
        // ["a","png"] sets name and ext only, with no tags and is_deleted false.
        if (root.elements.size() > kFields.size()) {
            return json_fault("invalid length " + std::to_string(root.elements.size()) +
                                  ", expected fewer elements in array",
                              root.end);
        }
        for (size_t i = 0; i < root.elements.size(); ++i) TAM_TRY(read_field(item, i, root.elements[i]));
        return item;
    }
    if (root.type != StrictJson::Type::Object) return invalid_type(root, "struct EagleItem");

    std::array<bool, kFields.size()> seen{};
    for (size_t m = 0; m < root.members.size(); ++m) {
        const auto& [key, value] = root.members[m];
        for (size_t f = 0; f < kFields.size(); ++f) {
            if (key != kFields[f]) continue;
            // Unknown keys match no kFields entry and are passed over; a second occurrence of a
            // known key is refused at that key's position rather than its value's.
            if (seen[f]) return json_fault("duplicate field `" + key + "`", root.key_positions[m]);
            seen[f] = true;
            TAM_TRY(read_field(item, f, value));
        }
    }
    return item;
}

}  // namespace tamsorel::migrate
