/*
 * Turns a command's JSON payload into Args checked against the command's list of ArgSpec entries,
 * and reads values back out of Args. decode_args parses the text, then takes each spec in order:
 * it finds the spec's key and treats absent and null alike. It rejects a missing required key, too
 * deep a nesting or a wrong JSON type, and stops at the first fault with a message built by
 * describe, expected_text and arg_error. Custom specs with a reader store that reader's result,
 * read back through find_read, and every other value is moved into Args as JSON. The Args
 * accessors rely on those checks, and check_path_args, run on decoded Args, rejects path texts
 * that hold NUL.
 */
#include "app/args.h"

#include "app/payload_fault.h"

#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace tamsorel {
namespace {

// Names a received value for error text: scalars with their JSON spelling, so a string shows in
// quotes with its escapes; arrays and objects only by kind.
std::string describe(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("真偽値 ") + (v.get<bool>() ? "true" : "false");
    case Json::value_t::string: return "文字列 " + v.dump();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "整数 " + v.dump();
    case Json::value_t::number_float: return "数値 " + v.dump();
    case Json::value_t::array: return "配列";
    case Json::value_t::object: return "オブジェクト";
    default: return "値";
    }
}

// The optional and required forms of one type read the same. The trailing return covers values
// outside the enum.
std::string expected_text(ArgType t) {
    switch (t) {
    case ArgType::Text:
    case ArgType::OptText:
    case ArgType::PathText: return "文字列";
    case ArgType::TextList:
    case ArgType::OptTextList:
    case ArgType::PathList: return "文字列の配列";
    case ArgType::OptInt: return "64 ビット整数";
    case ArgType::OptFloat: return "数値";
    case ArgType::OptBool: return "真偽値";
    case ArgType::Custom:
    case ArgType::OptCustom: return "値";
    }
    return "値";
}

// The types without an Opt form: for these, an absent or null key is an error rather than a stored
// null.
bool is_required(ArgType t) {
    return t == ArgType::Text || t == ArgType::TextList || t == ArgType::PathList || t == ArgType::PathText ||
           t == ArgType::Custom;
}

// Empty when `v` has the type `t` needs; else what is wrong.
std::string check_value(const ArgSpec& spec, const Json& v) {
    auto mismatch = [&] { return "型が違います: " + expected_text(spec.type) + "が必要ですが、" + describe(v) + " が渡されました"; };
    switch (spec.type) {
    case ArgType::Text:
    case ArgType::OptText:
    case ArgType::PathText:
        return v.is_string() ? std::string() : mismatch();
    case ArgType::TextList:
    case ArgType::OptTextList:
    case ArgType::PathList:
        if (!v.is_array()) return mismatch();
        for (const auto& e : v) {
            if (!e.is_string()) return "型が違います: 配列の要素には文字列が必要ですが、" + describe(e) + " が渡されました";
        }
        return {};
    case ArgType::OptInt:
        // Negative JSON integers arrive as signed. Non-negative ones parse as unsigned, so they
        // are checked against the int64 ceiling instead: 9223372036854775807 passes,
        // 9223372036854775808 is out of range. A float such as 1.0 is a mismatch.
        if (v.is_number_integer() && !v.is_number_unsigned()) return {};
        if (v.is_number_unsigned()) {
            if (v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return {};
            return "値が範囲外です: 整数 " + v.dump() + " は 64 ビット整数に収まりません";
        }
        return mismatch();
    case ArgType::OptFloat:
        // Any number passes, integers included; decode_args stores it as a double.
        return v.is_number() ? std::string() : mismatch();
    case ArgType::OptBool:
        return v.is_boolean() ? std::string() : mismatch();
    case ArgType::Custom:
    case ArgType::OptCustom:
        return {};  // the reader decides (decode_args)
    }
    return mismatch();
}

// Deepest nesting of arrays and objects an argument may have. The readers of the argument types
// walk a value recursively, so an unbounded depth could exhaust the stack; no value the page
// sends comes near this.
constexpr std::size_t kMaxArgDepth = 64;

// Whether `v` nests arrays and objects deeper than kMaxArgDepth (an array or object is one level).
// Walked with an explicit stack, so the test itself cannot overflow.
bool nests_too_deep(const Json& v) {
    // Each entry pairs a value with its depth, the outermost counting 1. Scalars are skipped
    // before the depth test, so 64 nested arrays holding a number pass, while a 65th array fails.
    std::vector<std::pair<const Json*, std::size_t>> pending{{&v, 1}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (!value->is_structured()) continue;
        if (depth > kMaxArgDepth) return true;
        for (const Json& element : *value) pending.emplace_back(&element, depth + 1);
    }
    return false;
}

std::string arg_error(std::string_view command, std::string_view key, const std::string& what) {
    return "コマンド " + std::string(command) + " の引数 " + std::string(key) + " が不正です: " + what;
}

}  // namespace

std::string command_not_found_text(std::string_view command) {
    return "コマンド " + std::string(command) + " は見つかりません";
}

bool decode_args(std::string_view command, const std::vector<ArgSpec>& specs, const Payload& payload, Args& out,
                 std::string& error) {
    // Returns before touching out or error.
    if (specs.empty()) return true;  // such commands never look at their payload
    if (payload.is_bytes) {
        error = arg_error(command, specs.front().key, "値が必要ですが、呼び出しはバイト列を渡しました");
        return false;
    }
    // Parsing without exceptions yields a discarded value on bad text instead of throwing.
    Json root = Json::parse(payload.json_text, nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded()) {
        // Not JSON at all: say why, under the key it concerns (else the first one read), rather
        // than report keys as missing that may well be there.
        const PayloadFault fault = describe_payload_fault(payload.json_text);
        error = arg_error(command, fault.key.value_or(specs.front().key), fault.what);
        return false;
    }
    // A root that parses but is not an object finds no keys: required ones then fail as missing,
    // and optional ones are stored as null.
    const bool is_object = root.is_object();
    for (const auto& spec : specs) {
        Json* value = nullptr;
        if (is_object) {
            auto it = root.find(spec.key);
            if (it != root.end()) value = &*it;
        }
        // Null counts as absent. An optional key is stored as JSON null, so the opt_ accessors
        // return nullopt and flag returns false.
        if (!value || value->is_null()) {
            if (is_required(spec.type)) {
                error = arg_error(command, spec.key, "必須のキー " + std::string(spec.key) + " がありません");
                return false;
            }
            out.set(spec.key, nullptr);
            continue;
        }
        // Depth is checked before the type check and before any reader walks the value.
        if (nests_too_deep(*value)) {
            error = arg_error(command, spec.key,
                              "入れ子が深すぎます (" + std::to_string(kMaxArgDepth) + " 段まで)");
            return false;
        }
        if (auto what = check_value(spec, *value); !what.empty()) {
            error = arg_error(command, spec.key, what);
            return false;
        }
        // A Custom spec without a reader falls through and is stored as plain JSON.
        if ((spec.type == ArgType::Custom || spec.type == ArgType::OptCustom) && spec.read) {
            Result<std::any> read = spec.read(*value);
            if (!read.ok()) {
                error = arg_error(command, spec.key, read.error().text());
                return false;
            }
            out.set_read(spec.key, std::move(read).value());
            continue;
        }
        // Each key is read once, so its value is taken out of the parsed payload, not copied.
        Json v = std::move(*value);
        // Stored as a double even when sent as an integer: 3 becomes 3.0.
        if (spec.type == ArgType::OptFloat) v = v.get<double>();
        out.set(spec.key, std::move(v));
    }
    return true;
}

// Meant for Args that decode_args filled: PathText and PathList are required types, so text and
// text_list find their keys. The error names no key.
Status check_path_args(const std::vector<ArgSpec>& specs, const Args& args) {
    for (const auto& spec : specs) {
        std::vector<std::string> texts;
        if (spec.type == ArgType::PathText) texts.push_back(args.text(spec.key));
        if (spec.type == ArgType::PathList) texts = args.text_list(spec.key);
        for (const auto& t : texts) {
            if (t.find('\0') != std::string::npos) return AppError::invalid_input(std::string(kPathHasNulMessage));
        }
    }
    return {};
}

const Json* Args::find(std::string_view key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
}

// Returns a reference into the stored value, which lives as long as this Args. The assert holds
// because decode_args checked the type.
const std::string& Args::text(std::string_view key) const {
    const Json* v = find(key);
    assert(v && v->is_string());
    return v->get_ref<const std::string&>();
}

std::optional<std::string> Args::opt_text(std::string_view key) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return v->get<std::string>();
}

std::vector<std::string> Args::text_list(std::string_view key) const {
    const Json* v = find(key);
    assert(v && v->is_array());
    return v->get<std::vector<std::string>>();
}

std::optional<std::vector<std::string>> Args::opt_text_list(std::string_view key) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return v->get<std::vector<std::string>>();
}

std::vector<std::filesystem::path> Args::paths(std::string_view key) const {
    std::vector<std::filesystem::path> out;
    for (const auto& s : text_list(key)) out.emplace_back(s);
    return out;
}

std::filesystem::path Args::path(std::string_view key) const { return std::filesystem::path(text(key)); }

// get<int64_t> stays in range because decode_args rejected unsigned values above the int64
// maximum.
std::optional<int64_t> Args::opt_int(std::string_view key) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return v->get<int64_t>();
}

std::optional<double> Args::opt_float(std::string_view key) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    return v->get<double>();
}

// False when the key is absent or null, or its value is not a boolean.
bool Args::flag(std::string_view key) const {
    const Json* v = find(key);
    return v && v->is_boolean() && v->get<bool>();
}

// Only Custom specs with a reader fill this store, so any other key gives null.
const std::any* Args::find_read(std::string_view key) const {
    auto it = read_.find(key);
    return it == read_.end() ? nullptr : &it->second;
}

}  // namespace tamsorel
