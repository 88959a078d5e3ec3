#pragma once
// Texts written into JSON by hand, beside the JSON library.

#include "util/unicode.h"

#include <string_view>

namespace tamsorel {

// Whether `text` goes between quotes as it is: well-formed UTF-8 holding no character that JSON
// escapes (control characters, '"' and '\\'). The JSON library writes such a text unchanged (with
// ASCII escaping off), so a writer can skip its decoding of every byte for it; most texts of a
// reply or an id list (ids, names) are such texts.
inline bool json_text_as_is(std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == '"' || c == '\\') return false;
    }
    return is_valid_utf8(text);
}

}  // namespace tamsorel
