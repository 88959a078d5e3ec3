#include "app/packed_json.h"

namespace tamsorel {
namespace {

// Whether `text` goes between quotes as it is: well-formed UTF-8 holding no character that JSON
// escapes (control characters, '"' and '\\'). The serializer would write such a text unchanged;
// this look at it costs a fraction of the serializer's decoding of every byte, and most texts of
// a reply (ids, names) pass it.
bool writes_as_is(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            if (c < 0x20 || c == '"' || c == '\\') return false;
            ++p;
            continue;
        }
        // The well-formed sequences: lead byte, the range of the byte after it, and how many
        // continuation bytes follow (no overlong forms, no surrogates, nothing past U+10FFFF).
        std::ptrdiff_t tail = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            tail = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            tail = 2;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            tail = 3;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (end - p <= tail || p[1] < low || p[1] > high) return false;
        for (std::ptrdiff_t i = 2; i <= tail; ++i)
            if ((p[i] & 0xC0) != 0x80) return false;
        p += tail + 1;
    }
    return true;
}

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
        if (!writes_as_is(text)) {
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
