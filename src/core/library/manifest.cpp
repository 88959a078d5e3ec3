/*
 * Writes and strictly reads the library manifest. manifest_to_json builds the text by hand from
 * the format constant and a timestamp. parse_manifest takes the strict JSON tree and accepts
 * either an object or a two-element array, reporting each fault with a message and a position in
 * the text.
 */
#include "library/manifest.h"

#include "util/strict_json.h"

namespace tamsorel {

// Built by concatenation, so key order and layout are fixed and no error is ever returned; for
// created_at 42 the text ends with "created_at": 42 then a line end and "}".
Result<std::string> manifest_to_json(int64_t created_at) {
    return "{\n  \"format_version\": " + std::to_string(kLibraryFormatVersion) + ",\n  \"created_at\": " +
           std::to_string(created_at) + "\n}";
}

Result<LibraryMeta> parse_manifest(std::string_view text) {
    TAM_ASSIGN(StrictJson doc, parse_strict_json(text));
    LibraryMeta meta;
    if (doc.type == StrictJson::Type::Array) {
        // Too few elements are reported at the array's end position, too many at the end of the
        // third element.
        if (doc.elements.size() < 2) {
            return json_fault("invalid length " + std::to_string(doc.elements.size()) +
                                  ", expected struct LibraryMeta with 2 elements",
                              doc.end);
        }
        if (doc.elements.size() > 2) {
            return json_fault("trailing characters", doc.elements[2].end);
        }
        TAM_ASSIGN(meta.format_version, json_u32(doc.elements[0]));
        TAM_ASSIGN(meta.created_at, json_i64(doc.elements[1]));
        return meta;
    }
    if (doc.type != StrictJson::Type::Object) {
        return json_fault("invalid type: " + describe_json_value(doc) + ", expected struct LibraryMeta", doc.end);
    }
    // The flags tell a repeated key from a first one, so a duplicate is refused at its own key's
    // position instead of overwriting; keys other than these two are passed over.
    bool have_version = false, have_created = false;
    for (std::size_t i = 0; i < doc.members.size(); ++i) {
        const auto& [key, value] = doc.members[i];
        if (key == "format_version") {
            if (have_version) return json_fault("duplicate field `format_version`", doc.key_positions[i]);
            TAM_ASSIGN(meta.format_version, json_u32(value));
            have_version = true;
        } else if (key == "created_at") {
            if (have_created) return json_fault("duplicate field `created_at`", doc.key_positions[i]);
            TAM_ASSIGN(meta.created_at, json_i64(value));
            have_created = true;
        }
    }
    // Checked after the loop, so a missing field is reported at the end of the object.
    if (!have_version) return json_fault("missing field `format_version`", doc.end);
    if (!have_created) return json_fault("missing field `created_at`", doc.end);
    return meta;
}

}  // namespace tamsorel
