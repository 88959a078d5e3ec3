#include "repository/sql_lists.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tamsorel {

std::string placeholders(std::size_t n) {
    std::string out;
    out.reserve(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out.push_back(',');
        out.push_back('?');
    }
    return out;
}

std::string json_list(const std::vector<std::string>& values) {
    // Ids are printable ASCII and are written as they are (building a JSON value of ten thousand
    // of them and printing it takes longer than the statement that reads them); any other text
    // goes through the JSON library, which escapes it and replaces bytes that are not UTF-8.
    auto plain = [](unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; };
    std::string out = "[";
    for (const auto& v : values) {
        if (out.size() > 1) out.push_back(',');
        if (std::all_of(v.begin(), v.end(), plain)) {
            out.push_back('"');
            out += v;
            out.push_back('"');
        } else {
            out += nlohmann::json(v).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }
    }
    out.push_back(']');
    return out;
}

}  // namespace tamsorel
