#pragma once
// The manifest "tamsorel.json" that marks a folder as a library.

#include "error/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tamsorel {

inline constexpr uint32_t kLibraryFormatVersion = 1;

struct LibraryMeta {
    uint32_t format_version = kLibraryFormatVersion;
    int64_t created_at = 0;
    bool operator==(const LibraryMeta&) const = default;
};

// The manifest text for format version 1: four lines, two-space indent, no final line end:
// {\n  "format_version": 1,\n  "created_at": N\n}
Result<std::string> manifest_to_json(int64_t created_at);

// Strict reading: an object (keys in any order, other keys skipped, a missing or repeated key
// is a fault) or a two-element array [format_version, created_at]; format_version an integer
// 0..4294967295, created_at a signed 64-bit integer; no BOM, nothing but JSON white space after
// the value. Faults: AppError::Json with the position ("... expected struct LibraryMeta ...").
Result<LibraryMeta> parse_manifest(std::string_view text);

}  // namespace tamsorel
