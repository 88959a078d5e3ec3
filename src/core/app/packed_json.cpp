#include "app/packed_json.h"

#include "util/json_text.h"

namespace tamsorel {
namespace {

// Writes one reply's text. Scalars go through one serializer for the whole reply, appending to
// the same string as the brackets written here: a serializer made per value (what Json::dump
// does) costs more than most values it writes. The serializer is the JSON library's own and not
// part of its public interface, so a major version that could change it stops the build here.
static_assert(NLOHMANN_JSON_VERSION_MAJOR == 3, "PackedWriter relies on nlohmann::detail::serializer of version 3");
class PackedWriter {
public:
    explicit PackedWriter(std::string& out)
        : out_(out), scalars_(nlohmann::detail::output_adapter<char, std::string>(out), ' ', Json::error_handler_t::replace) {}

    void write(const Json& value) {
        if (value.is_array())
            write_array(value);
        else if (value.is_object())
            write_object(value);
        else
            write_scalar(value);
    }

private:
    void write_scalar(const Json& value) {
        if (value.is_string()) {
            write_string(value.get_ref<const std::string&>());
            return;
        }
        scalars_.dump(value, false, false, 0);
    }
    void write_key(const std::string& key) { write_string(key); }
    void write_string(const std::string& text) {
        if (!json_text_as_is(text)) {
            scalars_.dump(Json(text), false, false, 0);
            return;
        }
        out_ += '"';
        out_ += text;
        out_ += '"';
    }

    // Whether `array` can be written as a table: two or more objects with the same keys in the
    // same order. A key the page could not set as a plain property ("__proto__") keeps the array
    // as it is.
    static bool is_table(const Json& array) {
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

    void write_array(const Json& array) {
        if (is_table(array)) {
            out_ += "[0,[";
            bool first_key = true;
            for (const auto& [key, _] : array.front().items()) {
                if (!first_key) out_ += ',';
                first_key = false;
                write_key(key);
            }
            out_ += ']';
            for (const Json& row : array)
                for (const auto& [_, field] : row.items()) {
                    out_ += ',';
                    write(field);
                }
            out_ += ']';
            return;
        }
        out_ += "[1";
        for (const Json& element : array) {
            out_ += ',';
            write(element);
        }
        out_ += ']';
    }

    void write_object(const Json& object) {
        out_ += '{';
        bool first = true;
        for (const auto& [key, field] : object.items()) {
            if (!first) out_ += ',';
            first = false;
            write_key(key);
            out_ += ':';
            write(field);
        }
        out_ += '}';
    }

    std::string& out_;
    nlohmann::detail::serializer<Json> scalars_;
};

}  // namespace

std::string dump_packed(const Json& value) {
    std::string out;
    PackedWriter(out).write(value);
    return out;
}

}  // namespace tamsorel
