#pragma once
// Rules every stored name (tag, tag group, smart filter, item title) follows.

#include "error/result.h"
#include "util/unicode.h"

#include <string>
#include <string_view>

namespace tamsorel {

inline constexpr std::string_view kNameHasNulMessage = "名前に NUL 文字 (U+0000) は使えません";

// A name holding U+0000 is refused: C interfaces, file names and the page would all cut it there.
inline Status check_name_chars(std::string_view name) {
    if (has_nul(name)) return AppError::invalid_input(std::string(kNameHasNulMessage));
    return {};
}

// A typed name as it is stored and looked up: White_Space trimmed at both ends, then in NFC, so
// a name typed composed and one pasted decomposed (as macOS writes file names) are one name.
inline std::string stored_name(std::string_view name) { return to_nfc(trim_white_space(name)); }

}  // namespace tamsorel
