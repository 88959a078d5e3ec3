#pragma once
// Joins texts into one string, sized once. GCC 12 at -O3 warns falsely (-Wrestrict,
// -Wstringop-overflow) on `"text" + std::string(...)`, whose inlined insert at the front it cannot
// prove safe; appending to a string sized for the whole avoids that, and the extra copies too.

#include <cstddef>
#include <string>
#include <string_view>

namespace tamsorel {

template <class... Parts>
std::string concat(const Parts&... parts) {
    const std::string_view views[] = {std::string_view(parts)...};
    std::size_t size = 0;
    for (const auto v : views) size += v.size();
    std::string out;
    out.reserve(size);
    for (const auto v : views) out.append(v);
    return out;
}

}  // namespace tamsorel
