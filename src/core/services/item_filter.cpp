/*
 * Reads an ItemFilter or a SortKey from JSON, either from a value nlohmann::json has already
 * parsed or from raw text through the strict parser. Both go through one StrictJson tree, so
 * Reader holds each rule once. A filter is either an object keyed by the names in kFieldNames or
 * an array taking fields by position, and Reader::field handles each field number. Enum values
 * accept a bare name or a single-key object whose value is null. Only the text path reports
 * positions and refuses duplicate keys.
 */
#include "services/item_filter.h"

#include "util/concat.h"
#include "util/strict_json.h"

#include <array>
#include <charconv>
#include <set>

namespace tamsorel {
namespace {

// A name's position is its field number: item_filter_field returns it, Reader::field switches on
// it and the array form assigns elements in this order, so this list and those cases must change
// together.
constexpr std::array<std::string_view, kItemFilterFieldCount> kFieldNames = {
    "text",   "tagIds",      "tagMode",      "untaggedOnly", "kinds",     "inTrash",
    "hasLocation", "modifiedFrom", "modifiedTo", "createdFrom", "createdTo", "ids",
};

// A name's index becomes the SortKey with that value through a cast, so this order decides which
// name gives which key.
constexpr std::array<std::string_view, 10> kSortNames = {
    "importedDesc", "importedAsc", "modifiedDesc", "modifiedAsc", "createdDesc",
    "createdAsc",   "nameAsc",     "nameDesc",     "sizeDesc",    "sizeAsc",
};

constexpr std::array<std::string_view, 2> kTagModeNames = {"and", "or"};
// As with sort keys, an index here is cast straight to TagMode or ItemKind.
constexpr std::array<std::string_view, 4> kKindNames = {"note", "image", "document", "other"};

// The same value tree serves both readers; the argument reader converts its parsed value and
// reports no positions.
StrictJson from_nlohmann(const Json& v) {
    StrictJson out;
    switch (v.type()) {
    case Json::value_t::null: out.type = StrictJson::Type::Null; break;
    case Json::value_t::boolean:
        out.type = StrictJson::Type::Bool;
        out.boolean = v.get<bool>();
        break;
    // Numbers keep their dumped text, so i64 parses them the same way as strict input. Unsigned
    // integers count as integers too, so an unsigned value above the int64 range fails there as
    // out of range.
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        out.type = StrictJson::Type::Number;
        out.text = v.dump();
        out.is_integer = true;
        break;
    case Json::value_t::number_float:
        out.type = StrictJson::Type::Number;
        out.text = v.dump();
        out.is_integer = false;
        break;
    case Json::value_t::string:
        out.type = StrictJson::Type::String;
        out.text = v.get<std::string>();
        break;
    case Json::value_t::array:
        out.type = StrictJson::Type::Array;
        for (const auto& e : v) out.elements.push_back(from_nlohmann(e));
        break;
    case Json::value_t::object:
        out.type = StrictJson::Type::Object;
        for (auto it = v.begin(); it != v.end(); ++it) {
            out.members.emplace_back(it.key(), from_nlohmann(it.value()));
            // Key positions stay empty here; they are read only through fault, which ignores them
            // when the Reader has no positions.
            out.key_positions.push_back({});
        }
        break;
    // Any other value type becomes null.
    default: out.type = StrictJson::Type::Null; break;
    }
    return out;
}

template <std::size_t N>
std::string expected_names(const std::array<std::string_view, N>& names) {
    // Two names read "`and` or `or`"; more names read "one of `note`, `image`, ..." in their
    // declared order.
    if (N == 2) return concat("`", names[0], "` or `", names[1], "`");
    std::string out = "one of ";
    for (std::size_t i = 0; i < N; ++i) {
        if (i) out += ", ";
        out += "`";
        out += names[i];
        out += "`";
    }
    return out;
}

class Reader {
public:
    explicit Reader(bool positions) : positions_(positions) {}

    AppError fault(std::string_view what, const JsonPosition& pos) const {
        // With positions the error carries where in the text it happened; without them it is a
        // plain JSON error with the same words.
        return positions_ ? json_fault(what, pos) : AppError::json(std::string(what));
    }
    AppError invalid_type(const StrictJson& v, std::string_view expected) const {
        return fault("invalid type: " + describe_json_value(v) + ", expected " + std::string(expected), v.end);
    }

    Result<std::string> string(const StrictJson& v) const {
        if (v.type != StrictJson::Type::String) return invalid_type(v, "a string");
        return v.text;
    }

    Result<bool> boolean(const StrictJson& v) const {
        if (v.type != StrictJson::Type::Bool) return invalid_type(v, "a boolean");
        return v.boolean;
    }

    Result<int64_t> i64(const StrictJson& v) const {
        // A number with a fraction or exponent is refused as the wrong type before any parsing.
        if (v.type != StrictJson::Type::Number || !v.is_integer) return invalid_type(v, "i64");
        int64_t out = 0;
        const char* first = v.text.data();
        const char* last = first + v.text.size();
        auto [ptr, ec] = std::from_chars(first, last, out);
        // from_chars fails on values beyond the int64 range, and ptr != last catches leftover
        // characters: 9223372036854775808 gives "invalid value: integer `9223372036854775808`,
        // expected i64".
        if (ec != std::errc() || ptr != last) {
            return fault("invalid value: integer `" + v.text + "`, expected i64", v.end);
        }
        return out;
    }

    Result<std::vector<std::string>> strings(const StrictJson& v) const {
        if (v.type != StrictJson::Type::Array) return invalid_type(v, "a sequence");
        std::vector<std::string> out;
        out.reserve(v.elements.size());
        for (const auto& e : v.elements) {
            TAM_ASSIGN(std::string s, string(e));
            out.push_back(std::move(s));
        }
        return out;
    }

    // A name as a string, or an object whose one key is the name and whose value is null.
    template <std::size_t N>
    Result<std::size_t> variant(const StrictJson& v, const std::array<std::string_view, N>& names,
                                std::string_view enum_name) const {
        const std::string* name = nullptr;
        // The error position is the value's end for a string and the key's own position for an
        // object, so an unknown name in {"xyz": null} is reported at the key.
        const JsonPosition* pos = &v.end;
        if (v.type == StrictJson::Type::String) {
            name = &v.text;
        } else if (v.type == StrictJson::Type::Object) {
            if (v.members.size() != 1) {
                return fault("invalid type: map, expected a map with a single key naming " +
                                 std::string(enum_name),
                             v.end);
            }
            name = &v.members[0].first;
            pos = &v.key_positions[0];
        } else {
            return invalid_type(v, "enum " + std::string(enum_name));
        }
        for (std::size_t i = 0; i < N; ++i) {
            if (*name == names[i]) {
                // Only a matching name has its value checked: {"and": 1} is refused as not a unit
                // variant, while {"xyz": 1} is refused as an unknown variant.
                if (v.type == StrictJson::Type::Object && v.members[0].second.type != StrictJson::Type::Null) {
                    return invalid_type(v.members[0].second, "unit variant");
                }
                return i;
            }
        }
        return fault(concat("unknown variant `", *name, "`, expected ", expected_names(names)), *pos);
    }

    // Reads the value of field `field` into `f`.
    Status field(ItemFilter& f, int field, const StrictJson& v) const {
        // Null clears the optional fields (text, the four date bounds and ids); for every other
        // field it reaches the type check and is refused.
        const bool is_null = v.type == StrictJson::Type::Null;
        switch (field) {
        case 0:
            if (is_null) { f.text.reset(); return {}; }
            { TAM_ASSIGN(f.text, string(v)); }
            return {};
        case 1: { TAM_ASSIGN(f.tag_ids, strings(v)); return {}; }
        case 2: {
            TAM_ASSIGN(std::size_t i, variant(v, kTagModeNames, "TagMode"));
            f.tag_mode = static_cast<TagMode>(i);
            return {};
        }
        case 3: { TAM_ASSIGN(f.untagged_only, boolean(v)); return {}; }
        case 4: {
            if (v.type != StrictJson::Type::Array) return invalid_type(v, "a sequence");
            std::vector<ItemKind> kinds;
            kinds.reserve(v.elements.size());
            for (const auto& e : v.elements) {
                TAM_ASSIGN(std::size_t i, variant(e, kKindNames, "ItemKind"));
                kinds.push_back(static_cast<ItemKind>(i));
            }
            f.kinds = std::move(kinds);
            return {};
        }
        case 5: { TAM_ASSIGN(f.in_trash, boolean(v)); return {}; }
        case 6: { TAM_ASSIGN(f.has_location, boolean(v)); return {}; }
        case 7:
        case 8:
        case 9:
        case 10: {
            // Fields 7 to 10 differ only in which optional bound they fill.
            std::optional<int64_t>* bound = field == 7   ? &f.modified_from
                                            : field == 8 ? &f.modified_to
                                            : field == 9 ? &f.created_from
                                                         : &f.created_to;
            if (is_null) { bound->reset(); return {}; }
            TAM_ASSIGN(*bound, i64(v));
            return {};
        }
        case 11:
            if (is_null) { f.ids.reset(); return {}; }
            { TAM_ASSIGN(f.ids, strings(v)); }
            return {};
        }
        return {};
    }

    Result<ItemFilter> filter(const StrictJson& v, bool refuse_duplicates) const {
        ItemFilter f;
        if (v.type == StrictJson::Type::Array) {
            // The array form takes fields in kFieldNames order and may stop early; any field it
            // leaves out keeps ItemFilter's default.
            if (v.elements.size() > static_cast<std::size_t>(kItemFilterFieldCount)) {
                return fault("invalid length " + std::to_string(v.elements.size()) +
                                 ", expected at most 12 elements",
                             v.end);
            }
            for (std::size_t i = 0; i < v.elements.size(); ++i) {
                TAM_TRY(field(f, static_cast<int>(i), v.elements[i]));
            }
            return f;
        }
        if (v.type != StrictJson::Type::Object) return invalid_type(v, "struct ItemFilter");
        std::set<std::string_view> seen;
        for (std::size_t i = 0; i < v.members.size(); ++i) {
            const auto& [key, value] = v.members[i];
            // A repeated key is refused only when asked; otherwise members are applied in order,
            // so the later value overwrites the earlier one.
            if (refuse_duplicates && !seen.insert(key).second) {
                return fault("duplicate field `" + key + "`", v.key_positions[i]);
            }
            const int n = item_filter_field(key);
            // Keys that name no field are skipped, not refused.
            if (n < 0) continue;
            TAM_TRY(field(f, n, value));
        }
        return f;
    }

private:
    bool positions_;
};

}  // namespace

// A linear search over the twelve names; -1 means the key is not a filter field.
int item_filter_field(std::string_view key) {
    for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
        if (key == kFieldNames[i]) return static_cast<int>(i);
    }
    return -1;
}

Result<ItemFilter> item_filter_from_value(const Json& value) {
    // The request's text was parsed into one object, so a key given twice is already one
    // member holding its last value.
    return Reader(false).filter(from_nlohmann(value), false);
}

Result<ItemFilter> item_filter_from_text(std::string_view text) {
    // Syntax errors come from the strict parser; the reader then reports field errors with their
    // positions and refuses duplicate keys.
    TAM_ASSIGN(StrictJson root, parse_strict_json(text));
    return Reader(true).filter(root, true);
}

Result<SortKey> sort_key_from_value(const Json& value) {
    // A sort key takes the same two forms as the other enums: a bare name, or a single-key object
    // with a null value.
    TAM_ASSIGN(std::size_t i, Reader(false).variant(from_nlohmann(value), kSortNames, "SortKey"));
    return static_cast<SortKey>(i);
}

}  // namespace tamsorel
