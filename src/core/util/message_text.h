#pragma once
// Filling the "{}" placeholder of a user message.

#include <string>
#include <string_view>

namespace tamsorel {

// `tmpl` with its first "{}" replaced by `value` (unchanged when it has none).
inline std::string fill_placeholder(std::string_view tmpl, std::string_view value) {
    auto pos = tmpl.find("{}");
    if (pos == std::string_view::npos) return std::string(tmpl);
    std::string out;
    out.reserve(tmpl.size() + value.size());
    out.append(tmpl.substr(0, pos));
    out.append(value);
    out.append(tmpl.substr(pos + 2));
    return out;
}

}  // namespace tamsorel
