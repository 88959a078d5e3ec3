#pragma once
// Why a command's argument text could not be read as JSON, told the way the argument errors
// are: which top-level key the fault lies under, and what is wrong in Japanese. A text that
// is not valid Unicode (a lone surrogate escape such as "\ud800", or bytes that are not UTF-8)
// is told apart from other faults, since it is the one fault a page's JSON.stringify can make.

#include <optional>
#include <string>
#include <string_view>

namespace tamsorel {

struct PayloadFault {
    std::optional<std::string> key;  // the top-level key whose value holds the fault, when known
    std::string what;                // the Japanese description
};

// Called only for a text the JSON parser refused.
PayloadFault describe_payload_fault(std::string_view json_text);

}  // namespace tamsorel
