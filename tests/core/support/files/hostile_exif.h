#pragma once
// Little-endian EXIF blocks that declare far more than they hold, each with the fields a reader
// should still find in it: one tag named 16 000 times at one 64 KiB value, one value shared by
// every entry of four directories, directories that name each other, counts of 65 535, values
// and directories past the end, repeated tags and wrong types. A plain block holds every field
// read, where the others keep them too.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamsorel::testing {

struct ExpectedExif {
    std::optional<uint32_t> orientation;
    std::optional<std::pair<double, double>> gps;  // latitude, longitude
    std::optional<int64_t> capture_time;
    std::optional<std::string> camera;
};

struct HostileExif {
    std::string name;
    std::string block;  // a TIFF header and its directories
    ExpectedExif fields;
};

// Orientation 6, Make "Canon", Model "Canon EOS 5D", taken 2019:04:05 10:11:12 +09:00, at
// 35.5 S 139.25 E.
std::string plain_exif_block();
ExpectedExif plain_exif_fields();

// The plain block and the hostile ones; the shared value of four directories is
// `shared_value_bytes` long.
std::vector<HostileExif> hostile_exif_blocks(uint32_t shared_value_bytes);

// The first directory of a 1 × 1 grey TIFF names Make `repeats` times, each entry at one value of
// `value_bytes` ("Canon" and zeros); it is turned a quarter (orientation 6).
std::string tiff_naming_make(uint32_t repeats, uint32_t value_bytes);

}  // namespace tamsorel::testing
