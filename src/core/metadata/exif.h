#pragma once
// EXIF readers of image files. They never fail: any problem (file missing or unreadable, not a
// regular file, no EXIF data, field absent, wrong value type, value out of range) gives nullopt.
// Only the primary image's fields are read (IFD0, Exif and GPS), never the thumbnail's. Each
// path call opens and parses the file anew. Exiv2 is handed the picture's EXIF block alone, and
// that reduced to the fields read (exif_block.h), never the file nor its own directories; it
// prints nothing (its log is silenced).

#include "metadata/picture_bytes.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tamsorel {

struct GpsPosition {
    double latitude = 0;
    double longitude = 0;
    bool operator==(const GpsPosition&) const = default;
};

// Orientation (tag 274) stored as BYTE, SHORT or LONG: its first element, unchecked.
std::optional<uint32_t> read_exif_orientation(const std::filesystem::path& path);
// The same from EXIF data already read: a TIFF header and its directories (reduced first, like
// a file's).
std::optional<uint32_t> read_exif_orientation(const uint8_t* tiff, size_t size);

// GPSLatitude/GPSLongitude (RATIONAL degrees, minutes, seconds) with their references: each
// coordinate sign × ((d + m/60) + s/3600), negative only for an exact "S" / "W"; absent unless
// |latitude| ≤ 90 and |longitude| ≤ 180.
std::optional<GpsPosition> read_exif_gps(const std::filesystem::path& path);

// DateTimeOriginal (tag 36867) as Unix seconds, with OffsetTimeOriginal (tag 36881) when it
// parses (an offset beyond ±23:59 gives nullopt); without a usable offset the time is local
// time of the computer's zone, and a local time that the zone skips or repeats gives nullopt.
std::optional<int64_t> read_exif_capture_time(const std::filesystem::path& path);

// The fields the import reads, from one parse of a picture's EXIF block (the bytes are only
// read, never kept). Each is absent as the readers here would give it.
struct ExifFacts {
    std::optional<uint32_t> orientation;
    std::optional<GpsPosition> gps;
    std::optional<int64_t> capture_time;
    std::optional<std::string> camera;
};
// What the read holds is taken from a bound of its own (kExifReadBytes, exif_block.h).
ExifFacts read_exif_facts(const PictureBytes& picture);
// The same, what it holds taken from `allowance` (a thumbnail's reservation, say); a read that
// finds too little left there gives no facts.
ExifFacts read_exif_facts(const PictureBytes& picture, ByteAllowance& allowance);
// The same of a picture's whole content already in memory.
ExifFacts read_exif_facts(const uint8_t* data, std::size_t size);

// The camera name from Make (271) and Model (272): the model alone when its lower-cased text
// contains the lower-cased make, else "make model"; one of them when only one is present.
std::optional<std::string> read_exif_camera(const std::filesystem::path& path);

// The camera rule above on already-read texts (for tests and callers that have them).
std::optional<std::string> camera_name(const std::optional<std::string>& make,
                                       const std::optional<std::string>& model);

// Calls Exiv2's one-time set-up (log silenced, XMP parser initialised). The readers call it
// themselves; a program may call it early on its main thread.
void init_exif_reader();

}  // namespace tamsorel
