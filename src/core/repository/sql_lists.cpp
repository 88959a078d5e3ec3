#include "repository/sql_lists.h"

#include "util/json_text.h"

#include <nlohmann/json.hpp>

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
    // Ids are written as they are (building a JSON value of ten thousand of them and printing it
    // takes longer than the statement that reads them); a text that needs escaping goes through
    // the JSON library, which escapes it and replaces bytes that are not UTF-8.
    std::string out = "[";
    for (const auto& v : values) {
        if (out.size() > 1) out.push_back(',');
        if (json_text_as_is(v)) {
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
