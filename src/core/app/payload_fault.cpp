#include "app/payload_fault.h"

#include <nlohmann/json.hpp>

#include <cstddef>

namespace tamsorel {
namespace {

using Json = nlohmann::json;

// Follows the parse only far enough to know the top-level key being read when it failed.
class FaultFinder : public nlohmann::json_sax<Json> {
public:
    std::optional<std::string> top_key;  // the top-level key whose value is being read
    std::string error;  // the parser's own description of the fault
    bool unicode = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(true); }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(false); }
    bool end_array() override { return leave(); }
    bool key(string_t& k) override {
        if (depth_ == 1 && top_is_object_) top_key = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error = ex.what();
        // The lexer's words for a lone surrogate escape and for bytes that are not UTF-8.
        unicode = error.find("surrogate") != std::string::npos || error.find("UTF-8") != std::string::npos;
        return false;
    }

private:
    bool enter(bool object) {
        if (depth_++ == 0) top_is_object_ = object;
        return true;
    }
    bool leave() {
        if (--depth_ == 1) top_key.reset();  // between members nothing is being read
        return true;
    }
    int depth_ = 0;
    bool top_is_object_ = false;
};

}  // namespace

PayloadFault describe_payload_fault(std::string_view json_text) {
    FaultFinder finder;
    Json::sax_parse(json_text, &finder, nlohmann::detail::input_format_t::json, /*strict=*/true);
    PayloadFault fault;
    fault.key = finder.top_key;
    if (finder.unicode) {
        fault.what = "文字列が正しい Unicode ではありません (対になっていないサロゲートか、UTF-8 でないバイトがあります)";
    } else {
        fault.what = "引数を JSON として読めません (" + finder.error + ")";
    }
    return fault;
}

}  // namespace tamsorel
