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

}  // namespace tamsorel
