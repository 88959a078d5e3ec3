#pragma once
// A strict JSON reader for the files the program owns (library manifest, recent list).
// Unlike the general parser it refuses a byte-order mark, keeps every member of an object
// (so a record reader can refuse a key given twice), tells integers from fractions and
// exponent forms, and reports faults with their position: "<description> at line L column C"
// (both counted from 1; the column counts bytes of the line).

#include "error/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamsorel {

struct JsonPosition {
    std::size_t line = 1;
    std::size_t column = 0;
};

struct StrictJson {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    // Number: the literal as written; `is_integer` when it has no fraction and no exponent.
    std::string text;  // also the decoded value of a String
    bool is_integer = false;
    std::vector<StrictJson> elements;                       // Array
    std::vector<std::pair<std::string, StrictJson>> members;  // Object, in text order, duplicates kept
    std::vector<JsonPosition> key_positions;                // Object: position just after each key
    JsonPosition end;  // position just after the value (where a reader reports a fault of it)
};

// Parses exactly one JSON value with optional JSON white space around it. Faults give
// AppError::Json with texts such as "expected value at line 1 column 1",
// "trailing characters at line 3 column 2", "EOF while parsing an object at line 2 column 0".
Result<StrictJson> parse_strict_json(std::string_view text);

// A fault of a value, positioned at its end: AppError::Json "<what> at line L column C".
AppError json_fault(std::string_view what, const JsonPosition& pos);

// How a value is described in a fault: `string "x"`, `integer `5``, `floating point `1.5``,
// `boolean `true``, `null`, `sequence`, `map`.
std::string describe_json_value(const StrictJson& v);

// Typed reads of one value. A fault names what was found and what was expected, at the
// value's end: "invalid type: string \"1\", expected u32 at line 2 column 22",
// "invalid value: integer `-1`, expected u32 ...", "... expected a string ...".
Result<uint32_t> json_u32(const StrictJson& v);
Result<int64_t> json_i64(const StrictJson& v);
Result<std::string> json_string(const StrictJson& v);

}  // namespace tamsorel
