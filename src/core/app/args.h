#pragma once
// Decoding of command arguments: one JSON object, one typed value per camelCase key.

#include "error/result.h"

#include <nlohmann/json.hpp>

#include <any>
#include <cassert>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamsorel {

using Json = nlohmann::ordered_json;

enum class ArgType {
    Text,             // a string; required
    OptText,          // a string, or absent/null
    TextList,         // an array of strings; required
    OptTextList,      // an array of strings, or absent/null
    PathList,         // an array of strings taken as paths; required (none may hold U+0000)
    PathText,         // a string taken as a path; required (it may not hold U+0000)
    OptInt,           // a signed 64-bit integer (no fraction, no exponent), or absent/null
    OptFloat,         // any number as a double, or absent/null
    Custom,           // required; read by the argument's own reader
    OptCustom,        // absent/null, or read by the argument's own reader
    OptBool,          // true or false, or absent/null (false)
};

// The reader of a Custom argument (item filter, sort key, import options): the value read into
// its own type, or an error whose text says what is wrong with it. The dispatcher reads each
// such argument once; the body takes the result with Args::custom.
using ArgReader = Result<std::any> (*)(const Json& value);

struct ArgSpec {
    const char* key;
    ArgType type;
    ArgReader read = nullptr;  // Custom and OptCustom only
};

inline constexpr std::string_view kPathHasNulMessage = "パスに NUL 文字 (U+0000) は使えません";

class Args;

// A path holding U+0000 would name another file once it reaches the system (which cuts it
// there): a PathText or PathList argument holding one is refused with InvalidInput
// kPathHasNulMessage before the body runs, as a name holding one is.
Status check_path_args(const std::vector<ArgSpec>& specs, const Args& args);

// The decoded arguments of one call. Every accessor names a key that the command's table entry
// lists with the matching type; the dispatcher has checked the value before the body runs.
class Args {
public:
    const std::string& text(std::string_view key) const;
    std::optional<std::string> opt_text(std::string_view key) const;
    std::vector<std::string> text_list(std::string_view key) const;
    std::optional<std::vector<std::string>> opt_text_list(std::string_view key) const;
    std::vector<std::filesystem::path> paths(std::string_view key) const;
    std::filesystem::path path(std::string_view key) const;
    std::optional<int64_t> opt_int(std::string_view key) const;
    std::optional<double> opt_float(std::string_view key) const;
    // An OptBool key: false when it was absent or null.
    bool flag(std::string_view key) const;
    // What the reader of a Custom key returned; `T` is the type that reader gives.
    template <class T>
    const T& custom(std::string_view key) const {
        const std::any* v = find_read(key);
        assert(v);
        return *std::any_cast<T>(v);
    }
    // The same for an OptCustom key; nullptr when it was absent or null.
    template <class T>
    const T* opt_custom(std::string_view key) const {
        const std::any* v = find_read(key);
        return v ? std::any_cast<T>(v) : nullptr;
    }

    // Used by the decoder.
    void set(std::string key, Json value) { values_[std::move(key)] = std::move(value); }
    void set_read(std::string key, std::any value) { read_[std::move(key)] = std::move(value); }

private:
    const Json* find(std::string_view key) const;
    const std::any* find_read(std::string_view key) const;
    std::map<std::string, Json, std::less<>> values_;
    std::map<std::string, std::any, std::less<>> read_;
};

// What the page sent: the JSON text of its argument object, or a raw byte payload.
struct Payload {
    std::string json_text = "{}";
    bool is_bytes = false;
    // The caller reads replies in the packed form (app/packed_json.h): the window's bridge.
    bool packed_reply = false;
};

// Decodes the arguments of `command` in table order. On the first failure returns false and
// puts the plain-text rejection (naming the key and the command) into `error`.
bool decode_args(std::string_view command, const std::vector<ArgSpec>& specs, const Payload& payload,
                 Args& out, std::string& error);

// The plain-text rejection for a name not in the table.
std::string command_not_found_text(std::string_view command);

}  // namespace tamsorel
