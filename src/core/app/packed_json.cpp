#include "app/packed_json.h"

namespace tamsorel {
namespace {

void write_json(std::string& out, const Json& value);

void write_scalar(std::string& out, const Json& value) {
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The keys every element shares, in order, when `array` can be written as a table. A key the page
// could not set as a plain property ("__proto__") keeps the array as it is.
bool is_table(const Json& array) {
    if (array.size() < 2 || !array.front().is_object() || array.front().empty()) return false;
    const Json& first = array.front();
    for (const auto& [key, _] : first.items())
        if (key == "__proto__") return false;
    for (const Json& element : array) {
        if (!element.is_object() || element.size() != first.size()) return false;
        auto a = first.begin();
        for (auto b = element.begin(); b != element.end(); ++a, ++b)
            if (a.key() != b.key()) return false;
    }
    return true;
}

void write_array(std::string& out, const Json& array) {
    if (is_table(array)) {
        out += "[0,[";
        bool first_key = true;
        for (const auto& [key, _] : array.front().items()) {
            if (!first_key) out += ',';
            first_key = false;
            write_scalar(out, Json(key));
        }
        out += ']';
        for (const Json& row : array)
            for (const auto& [_, field] : row.items()) {
                out += ',';
                write_json(out, field);
            }
        out += ']';
        return;
    }
    out += "[1";
    for (const Json& element : array) {
        out += ',';
        write_json(out, element);
    }
    out += ']';
}

void write_object(std::string& out, const Json& object) {
    out += '{';
    bool first = true;
    for (const auto& [key, field] : object.items()) {
        if (!first) out += ',';
        first = false;
        write_scalar(out, Json(key));
        out += ':';
        write_json(out, field);
    }
    out += '}';
}

void write_json(std::string& out, const Json& value) {
    if (value.is_array())
        write_array(out, value);
    else if (value.is_object())
        write_object(out, value);
    else
        write_scalar(out, value);
}

}  // namespace

std::string dump_packed(const Json& value) {
    std::string out;
    write_json(out, value);
    return out;
}

}  // namespace tamsorel
