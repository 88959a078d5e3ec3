#pragma once
// Schema version 1 of the library database and the step that brings a database to it.

#include "error/result.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tamsorel {

class Connection;

inline constexpr int64_t CURRENT_SCHEMA_VERSION = 1;

// The statements that create schema version 1, run one after another.
extern const std::string_view SCHEMA_V1;

// The "meta" table, created on every open (not part of SCHEMA_V1).
inline constexpr std::string_view kCreateMetaSql =
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);";

// The stored version text read as a signed 64-bit decimal: an optional "+" or "-" then digits
// only; anything else (blank, empty, other characters, out of range) is 0.
int64_t parse_schema_version(std::string_view text);

// Creates "meta", reads the stored version and creates the schema when it is 0.
// Newer than 1: Library "このライブラリはより新しいバージョンの Tamsorel で作成されています (schema v{} > 対応 v1)";
// below 0: Library "unknown schema version {}".
Status migrate(Connection& conn);

}  // namespace tamsorel
