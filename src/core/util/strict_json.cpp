/*
 * Reads one JSON value with a recursive-descent Parser. parse_strict_json builds a Parser over the
 * text and calls document(), which refuses a leading byte-order mark, parses a single value and
 * refuses anything after it. value() dispatches on the first byte to literal(), string(), number()
 * or the array and object loops, and those loops call value() again one level deeper. Every
 * consumed byte goes through bump(), which keeps here_ on the last byte read, so each fault
 * carries that position. The typed readers json_u32, json_i64 and json_string then check a parsed
 * value and report their faults at its end position.
 */
#include "util/strict_json.h"

#include "util/unicode.h"

#include <charconv>
#include <limits>

namespace tamsorel {

// The Parser and the typed readers all build their faults here, so every fault text has the same
// "<what> at line L column C" shape.
AppError json_fault(std::string_view what, const JsonPosition& pos) {
    return AppError::json(std::string(what) + " at line " + std::to_string(pos.line) + " column " +
                          std::to_string(pos.column));
}

namespace {

// Bounds how deep value() recurses. Depths count from 0 at the top value, so 128 nested arrays or
// objects are accepted and the 129th opening bracket is refused.
constexpr int kMaxDepth = 128;

class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    Result<StrictJson> document() {
        if (s_.size() >= 3 && static_cast<unsigned char>(s_[0]) == 0xEF &&
            static_cast<unsigned char>(s_[1]) == 0xBB && static_cast<unsigned char>(s_[2]) == 0xBF) {
            bump();
            return fault("expected value");
        }
        skip_ws();
        TAM_ASSIGN(StrictJson v, value(0));
        skip_ws();
        if (pos_ < s_.size()) {
            bump();
            return fault("trailing characters");
        }
        return v;
    }

private:
    // here_ is the position of the last byte consumed, which is why most fault sites bump() the
    // offending byte first.
    AppError fault(std::string_view what) const { return json_fault(what, here_); }

    bool at_end() const { return pos_ >= s_.size(); }
    // Callers check at_end() first, because peek() reads s_[pos_] without a bounds check.
    char peek() const { return s_[pos_]; }
    // Consumes one byte and moves the reported position onto it.
    char bump() {
        const char c = s_[pos_++];
        // A newline moves to the next line at column 0, so the first byte of that line becomes
        // column 1 once it is consumed.
        if (c == '\n') {
            ++here_.line;
            here_.column = 0;
        } else {
            ++here_.column;
        }
        return c;
    }
    void skip_ws() {
        while (!at_end()) {
            const char c = peek();
            // Only these four JSON white-space bytes are skipped; any other byte ends the run and
            // is left for the caller.
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            bump();
        }
    }

    Result<StrictJson> value(int depth) {
        if (at_end()) return fault("EOF while parsing a value");
        const char c = peek();
        StrictJson v;
        // Each branch consumes the whole value, leaving pos_ on the byte just after it, so v.end
        // can be taken from here_ afterwards.
        switch (c) {
        case 'n': TAM_TRY(literal("null")); v.type = StrictJson::Type::Null; break;
        case 't': TAM_TRY(literal("true")); v.type = StrictJson::Type::Bool; v.boolean = true; break;
        case 'f': TAM_TRY(literal("false")); v.type = StrictJson::Type::Bool; v.boolean = false; break;
        case '"': {
            v.type = StrictJson::Type::String;
            TAM_ASSIGN(v.text, string());
            break;
        }
        case '[': {
            // The depth check comes before the bracket is consumed; bump() then moves the reported
            // position onto that bracket.
            if (depth >= kMaxDepth) { bump(); return fault("recursion limit exceeded"); }
            v.type = StrictJson::Type::Array;
            bump();
            skip_ws();
            // An empty array "[]" is finished here, before the element loop, which needs at least
            // one value.
            if (!at_end() && peek() == ']') { bump(); break; }
            for (;;) {
                TAM_ASSIGN(StrictJson e, value(depth + 1));
                v.elements.push_back(std::move(e));
                skip_ws();
                if (at_end()) return fault("EOF while parsing a list");
                const char d = bump();
                if (d == ']') break;
                if (d != ',') return fault("expected `,` or `]`");
                skip_ws();
                if (!at_end() && peek() == ']') { bump(); return fault("trailing comma"); }
            }
            break;
        }
        case '{': {
            if (depth >= kMaxDepth) { bump(); return fault("recursion limit exceeded"); }
            v.type = StrictJson::Type::Object;
            bump();
            skip_ws();
            if (!at_end() && peek() == '}') { bump(); break; }
            for (;;) {
                if (at_end()) return fault("EOF while parsing an object");
                // An object key must start with '"'; anything else is consumed and reported at its
                // own position.
                if (peek() != '"') { bump(); return fault("key must be a string"); }
                TAM_ASSIGN(std::string key, string());
                // This is taken right after the key's closing quote, before any white space, so a
                // reader that refuses a duplicate key can point at the key itself.
                const JsonPosition key_pos = here_;
                skip_ws();
                if (at_end()) return fault("EOF while parsing an object");
                if (bump() != ':') return fault("expected `:`");
                skip_ws();
                TAM_ASSIGN(StrictJson e, value(depth + 1));
                // Duplicate keys are kept in text order. members and key_positions grow together,
                // so the same index pairs a key with its position.
                v.members.emplace_back(std::move(key), std::move(e));
                v.key_positions.push_back(key_pos);
                skip_ws();
                if (at_end()) return fault("EOF while parsing an object");
                const char d = bump();
                if (d == '}') break;
                if (d != ',') return fault("expected `,` or `}`");
                skip_ws();
                if (!at_end() && peek() == '}') { bump(); return fault("trailing comma"); }
            }
            break;
        }
        default:
            // A number starts with '-' or a digit. number() reads the full grammar and keeps the
            // literal as written.
            if (c == '-' || (c >= '0' && c <= '9')) {
                v.type = StrictJson::Type::Number;
                TAM_TRY(number(v));
                break;
            }
            bump();
            return fault("expected value");
        }
        // For a string this is the closing quote, and for a number its last digit, because
        // number() never consumes the byte that follows.
        v.end = here_;
        return v;
    }

    // Each byte of the word must match in order. "nul" at end of text gives an EOF fault; "nulx"
    // gives "expected ident" at the 'x'.
    Status literal(std::string_view word) {
        for (const char w : word) {
            if (at_end()) return fault("EOF while parsing a value");
            if (bump() != w) return fault("expected ident");
        }
        return {};
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // The grammar is an optional '-', then "0" or a run of digits, then an optional '.' with
    // digits, then an optional e/E with an optional sign and digits. For example, "01" is refused
    // at the '1', and "-" alone gives an EOF fault.
    Status number(StrictJson& v) {
        const std::size_t start = pos_;
        bool integer = true;
        if (peek() == '-') bump();
        if (at_end()) return fault("EOF while parsing a value");
        if (peek() == '0') {
            bump();
            // A leading zero may not be followed by another digit, so "00" and "012" are refused.
            if (!at_end() && is_digit(peek())) { bump(); return fault("invalid number"); }
        } else if (is_digit(peek())) {
            while (!at_end() && is_digit(peek())) bump();
        } else {
            bump();
            return fault("invalid number");
        }
        if (!at_end() && peek() == '.') {
            integer = false;
            bump();
            if (at_end()) return fault("EOF while parsing a value");
            if (!is_digit(peek())) { bump(); return fault("invalid number"); }
            while (!at_end() && is_digit(peek())) bump();
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            integer = false;
            bump();
            if (!at_end() && (peek() == '+' || peek() == '-')) bump();
            if (at_end()) return fault("EOF while parsing a value");
            if (!is_digit(peek())) { bump(); return fault("invalid number"); }
            while (!at_end() && is_digit(peek())) bump();
        }
        // The literal is kept verbatim, sign included. For "-1.5e3", text is "-1.5e3" and
        // is_integer is false; the numeric conversion is left to the typed readers.
        v.text = std::string(s_.substr(start, pos_ - start));
        v.is_integer = integer;
        return {};
    }

    // Reads exactly four hex digits in either case, most significant first. For example, "00e9"
    // gives 0xE9.
    Result<unsigned> hex4() {
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            if (at_end()) return fault("EOF while parsing a string");
            const char c = bump();
            value <<= 4;
            if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
            else return fault("invalid escape");
        }
        return value;
    }

    // Expects pos_ on the opening quote. Bytes other than escapes are copied unchanged; escapes
    // are decoded and raw bytes below 0x20 are refused.
    Result<std::string> string() {
        bump();  // opening quote
        std::string out;
        for (;;) {
            if (at_end()) return fault("EOF while parsing a string");
            const char c = bump();
            if (c == '"') return out;
            if (static_cast<unsigned char>(c) < 0x20) {
                return fault("control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (at_end()) return fault("EOF while parsing a string");
            const char e = bump();
            switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                TAM_ASSIGN(unsigned u, hex4());
                char32_t cp = u;
                if (u >= 0xD800 && u <= 0xDBFF) {
                    if (at_end() || peek() != '\\') return fault("unexpected end of hex escape");
                    bump();
                    if (at_end() || bump() != 'u') return fault("unexpected end of hex escape");
                    TAM_ASSIGN(unsigned lo, hex4());
                    if (lo < 0xDC00 || lo > 0xDFFF) return fault("lone leading surrogate in hex escape");
                    cp = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                } else if (u >= 0xDC00 && u <= 0xDFFF) {
                    return fault("lone leading surrogate in hex escape");
                }
                // The code point is stored in the result as its UTF-8 bytes.
                append_utf8(out, cp);
                break;
            }
            default:
                return fault("invalid escape");
            }
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    JsonPosition here_{1, 0};
};

}  // namespace

// Each call makes its own Parser, which only views `text`, so `text` must stay alive only for the
// length of the call.
Result<StrictJson> parse_strict_json(std::string_view text) { return Parser(text).document(); }

std::string describe_json_value(const StrictJson& v) {
    switch (v.type) {
    case StrictJson::Type::Null: return "null";
    case StrictJson::Type::Bool: return std::string("boolean `") + (v.boolean ? "true" : "false") + "`";
    case StrictJson::Type::Number:
        return (v.is_integer ? "integer `" : "floating point `") + v.text + "`";
    case StrictJson::Type::String: return "string \"" + v.text + "\"";
    case StrictJson::Type::Array: return "sequence";
    case StrictJson::Type::Object: return "map";
    }
    // This is reached only when `type` holds none of the enumerators.
    return "value";
}

namespace {

// Refuses any value that is not an integer literal, then converts the whole literal with
// from_chars. For example, "4294967296" read as u32 is out of range and gives "invalid value:
// integer `4294967296`, expected u32".
template <class T>
Result<T> json_integer(const StrictJson& v, std::string_view type_name) {
    if (v.type != StrictJson::Type::Number || !v.is_integer) {
        return json_fault("invalid type: " + describe_json_value(v) + ", expected " + std::string(type_name), v.end);
    }
    T out{};
    const char* first = v.text.data();
    const char* last = first + v.text.size();
    const auto [ptr, ec] = std::from_chars(first, last, out);
    // Requiring ptr == last makes sure the whole literal was converted, not just a prefix of it.
    if (ec != std::errc() || ptr != last) {
        return json_fault("invalid value: integer `" + v.text + "`, expected " + std::string(type_name), v.end);
    }
    return out;
}

}  // namespace

Result<uint32_t> json_u32(const StrictJson& v) {
    // Negative integers are refused here with the value named in the fault. "-0" is the one
    // negative literal accepted, and it gives 0.
    if (v.type == StrictJson::Type::Number && v.is_integer && !v.text.empty() && v.text[0] == '-') {
        if (v.text != "-0") return json_fault("invalid value: integer `" + v.text + "`, expected u32", v.end);
        return 0u;
    }
    return json_integer<uint32_t>(v, "u32");
}

// The full int64_t range is accepted; anything outside it fails in from_chars as out of range.
Result<int64_t> json_i64(const StrictJson& v) { return json_integer<int64_t>(v, "i64"); }

// Returns the decoded text; a value of any other type gives "invalid type" at the value's end.
Result<std::string> json_string(const StrictJson& v) {
    if (v.type != StrictJson::Type::String) {
        return json_fault("invalid type: " + describe_json_value(v) + ", expected a string", v.end);
    }
    return v.text;
}

}  // namespace tamsorel
