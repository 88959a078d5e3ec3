#pragma once
// Decoding of command arguments: one JSON object, one typed value per camelCase key.

#include <nlohmann/json.hpp>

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
    PathList,         // an array of strings taken as paths; required
    PathText,         // a string taken as a path; required
    OptInt,           // a signed 64-bit integer (no fraction, no exponent), or absent/null
    OptFloat,         // any number as a double, or absent/null
    Custom,           // required; checked by the argument's own reader
    OptCustom,        // absent/null, or checked by the argument's own reader
};

// A reader for Custom arguments (item filter, sort key, import options): returns an empty
// text when `value` is acceptable, else a description of what is wrong with it.
using CustomCheck = std::string (*)(const Json& value);

struct ArgSpec {
    const char* key;
    ArgType type;
    CustomCheck check = nullptr;
};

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
    // The checked JSON value of a Custom key; null for an absent OptCustom key.
    const Json& json(std::string_view key) const;

    // Used by the decoder.
    void set(std::string key, Json value) { values_[std::move(key)] = std::move(value); }

private:
    const Json* find(std::string_view key) const;
    std::map<std::string, Json, std::less<>> values_;
};

// What the page sent: the JSON text of its argument object, or a raw byte payload.
struct Payload {
    std::string json_text = "{}";
    bool is_bytes = false;
};

// Decodes the arguments of `command` in table order. On the first failure returns false and
// puts the plain-text rejection (naming the key and the command) into `error`.
bool decode_args(std::string_view command, const std::vector<ArgSpec>& specs, const Payload& payload,
                 Args& out, std::string& error);

// The plain-text rejection for a name not in the table.
std::string command_not_found_text(std::string_view command);

}  // namespace tamsorel
