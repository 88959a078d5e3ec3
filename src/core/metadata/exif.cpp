/*
 * Reads a picture's orientation, GPS position, capture time and camera name by finding its EXIF
 * block (read_exif_block), reducing it to the fields wanted, and handing only those bytes to
 * Exiv2. Every path reader goes through open_picture, then read_exif_facts with a byte bound of
 * its own, then facts_of_block; so asking for two fields of one file opens and parses it twice,
 * while read_exif_facts gives all four from one parse. facts_of_block decodes the block once and
 * fills each field through `field`, so a throw in one reader leaves the others filled. Exiv2's
 * logging is silenced through init_exif_reader before any decode.
 */
#include "metadata/exif.h"

#include "metadata/exif_block.h"
#include "metadata/exif_time.h"
#include "util/file_io.h"
#include "util/unicode.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <cmath>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>

#include "util/unique_fd.h"

namespace tamsorel {

// call_once runs the set-up once even when several threads read at the same time; later calls
// return at once.
void init_exif_reader() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::LogMsg::setHandler(nullptr);
        Exiv2::XmpParser::initialize();
    });
}

namespace {

// A regular file opened for its EXIF block alone (a FIFO would block, so it is refused); the file
// is opened as a file, never as a URL.
std::optional<UniqueFd> open_picture(const std::filesystem::path& path, uint64_t& size) {
    if (path_has_nul(path)) return std::nullopt;
    // The type is tested with fstat on the descriptor itself, not on the path, so what is checked
    // is the file that was actually opened.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    // A negative st_size is refused before it is turned into the unsigned size.
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
    size = uint64_t(st.st_size);
    return fd;
}

// Building an ExifKey from a name it does not know throws; that, like any other throw of the
// lookup, reads as an absent field.
const Exiv2::Exifdatum* find(const Exiv2::ExifData& data, const char* key) {
    try {
        auto it = data.findKey(Exiv2::ExifKey(key));
        if (it == data.end()) return nullptr;
        return &*it;
    } catch (...) {
        return nullptr;
    }
}

// The bytes of an ASCII field's first string (up to its first NUL).
std::optional<std::string> first_ascii(const Exiv2::ExifData& data, const char* key) {
    const Exiv2::Exifdatum* d = find(data, key);
    // A field stored with another type is absent even when Exiv2 could print it as text.
    if (!d || d->typeId() != Exiv2::asciiString || d->count() == 0) return std::nullopt;
    std::string s = d->value().toString();
    const auto nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
    return s;
}

// The unsigned rationals of a RATIONAL field, read from the unsigned value itself (the signed
// conversion would wrap numerators above 2^31).
std::optional<std::vector<double>> rationals(const Exiv2::ExifData& data, const char* key) {
    const Exiv2::Exifdatum* d = find(data, key);
    if (!d || d->typeId() != Exiv2::unsignedRational || d->count() == 0) return std::nullopt;
    // When the value is not held as Exiv2's unsigned rational type the cast gives null and the
    // field is absent.
    const auto* v = dynamic_cast<const Exiv2::URationalValue*>(&d->value());
    if (!v || v->value_.empty()) return std::nullopt;
    std::vector<double> out;
    for (const auto& [num, den] : v->value_) {
        // A zero denominator gives infinity or NaN here, not a throw; gps_of then rejects both.
        out.push_back(static_cast<double>(num) / static_cast<double>(den));
    }
    return out;
}

// -1 when the GPS reference field's first string is exactly the upper-case letter `letter`.
double exif_ref_sign(const Exiv2::ExifData& data, const char* key, char letter) {
    const auto s = first_ascii(data, key);
    if (!s || s->size() != 1) return 1.0;
    const char c = (*s)[0];
    // With letter 'S', only the one-character "S" gives -1; "s", "S " or "SS" keep the sign
    // positive.
    return (c >= 'A' && c <= 'Z' && c == letter) ? -1.0 : 1.0;
}

std::optional<double> coordinate(const Exiv2::ExifData& data, const char* key, const char* ref_key, char letter) {
    const auto parts = rationals(data, key);
    if (!parts) return std::nullopt;
    // For example 40/1, 26/1, 4614/100 with reference "S": 40 + 26/60 + 46.14/3600 ≈ 40.4462,
    // returned as −40.4462. Missing minutes or seconds count as zero; the first rational always
    // exists, since rationals refuses an empty list.
    const double d = (*parts)[0];
    const double m = parts->size() >= 2 ? (*parts)[1] : 0.0;
    const double s = parts->size() >= 3 ? (*parts)[2] : 0.0;
    return exif_ref_sign(data, ref_key, letter) * ((d + m / 60.0) + s / 3600.0);
}

// A text field of the primary image, cleaned: UTF-8 (bad bytes as U+FFFD), then white space,
// NUL characters and white space again trimmed at both ends; empty is absent.
std::optional<std::string> read_exif_text(const Exiv2::ExifData& data, const char* key) {
    const Exiv2::Exifdatum* d = find(data, key);
    if (!d || d->typeId() != Exiv2::asciiString || d->count() == 0) return std::nullopt;
    std::string raw;
    try {
        raw = d->value().toString();
    } catch (...) {
        return std::nullopt;
    }
    // Only the first string counts, as in first_ascii; bad bytes then become U+FFFD before any
    // trimming, so the trim works on valid text.
    const auto nul = raw.find('\0');
    if (nul != std::string::npos) raw.resize(nul);
    const std::string text = to_valid_utf8(raw);
    std::string_view t = trim_white_space(text);
    while (!t.empty() && t.front() == '\0') t.remove_prefix(1);
    while (!t.empty() && t.back() == '\0') t.remove_suffix(1);
    t = trim_white_space(t);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

}  // namespace

namespace {

std::optional<uint32_t> orientation_of(const Exiv2::ExifData& data) {
    const Exiv2::Exifdatum* d = find(data, "Exif.Image.Orientation");
    if (!d || d->count() == 0) return std::nullopt;
    const auto type = d->typeId();
    if (type != Exiv2::unsignedByte && type != Exiv2::unsignedShort && type != Exiv2::unsignedLong) {
        return std::nullopt;
    }
    // A count above one still yields only the first element.
    return static_cast<uint32_t>(d->value().toLong(0));
}

std::optional<GpsPosition> gps_of(const Exiv2::ExifData& data) {
    const auto lat = coordinate(data, "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef", 'S');
    // Either coordinate missing makes the whole position absent; a latitude alone is never
    // returned.
    if (!lat) return std::nullopt;
    const auto lon = coordinate(data, "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef", 'W');
    if (!lon) return std::nullopt;
    // Written as "within bounds" so that NaN (a zero denominator) fails too.
    if (!(std::fabs(*lat) <= 90.0) || !(std::fabs(*lon) <= 180.0)) return std::nullopt;
    return GpsPosition{*lat, *lon};
}

std::optional<int64_t> capture_time_of(const Exiv2::ExifData& data) {
    const auto when = first_ascii(data, "Exif.Photo.DateTimeOriginal");
    if (!when) return std::nullopt;
    const auto offset = first_ascii(data, "Exif.Photo.OffsetTimeOriginal");
    // An absent offset field is passed as no offset instead of making the time absent.
    return capture_time_from_fields(*when, offset ? std::optional<std::string_view>(*offset) : std::nullopt);
}

// Each field on its own, so one that throws leaves the others.
template <class F>
auto field(const Exiv2::ExifData& data, F&& read) -> decltype(read(data)) {
    // The return type is the reader's own optional, so the nullopt of a caught throw converts to
    // it.
    try {
        return read(data);
    } catch (...) {
        return std::nullopt;
    }
}

// The fields of a reduced block, parsed.
ExifFacts facts_of_block(const std::optional<HeldBytes>& block) {
    ExifFacts facts;
    // An absent or empty block gives every field absent without calling Exiv2.
    if (!block || block->size() == 0) return facts;
    init_exif_reader();
    try {
        Exiv2::ExifData data;
        // If decode throws, the outer catch returns the facts with every field still absent, since
        // none was set before it.
        Exiv2::ExifParser::decode(data, block->data(), static_cast<uint32_t>(block->size()));
        facts.orientation = field(data, orientation_of);
        facts.gps = field(data, gps_of);
        facts.capture_time = field(data, capture_time_of);
        facts.camera = field(data, [](const Exiv2::ExifData& d) {
            return camera_name(read_exif_text(d, "Exif.Image.Make"), read_exif_text(d, "Exif.Image.Model"));
        });
    } catch (...) {
    }
    return facts;
}

// The facts of a file by its path, through its EXIF block alone.
ExifFacts facts_of_file(const std::filesystem::path& path) {
    uint64_t size = 0;
    const auto fd = open_picture(path, size);
    // A file that cannot be opened, or is not a regular file, gives facts with every field absent.
    if (!fd) return {};
    return read_exif_facts(PictureBytes::in_file(fd->get(), size));
}

}  // namespace

std::optional<uint32_t> read_exif_orientation(const std::filesystem::path& path) {
    return facts_of_file(path).orientation;
}

std::optional<uint32_t> read_exif_orientation(const uint8_t* tiff, size_t size) {
    if (tiff == nullptr || size == 0) return std::nullopt;
    const PictureBytes bytes = PictureBytes::in_memory(tiff, size);
    ByteAllowance bound(kExifReduceBytes);
    // This overload skips container detection: the bytes are taken as the TIFF header onward, the
    // window spans all of them, and the bound is kExifReduceBytes instead of kExifReadBytes.
    return facts_of_block(reduce_exif(bytes, ExifWindow{0, size}, bound)).orientation;
}

std::optional<GpsPosition> read_exif_gps(const std::filesystem::path& path) { return facts_of_file(path).gps; }

std::optional<int64_t> read_exif_capture_time(const std::filesystem::path& path) {
    return facts_of_file(path).capture_time;
}

std::optional<std::string> read_exif_camera(const std::filesystem::path& path) { return facts_of_file(path).camera; }

ExifFacts read_exif_facts(const uint8_t* data, std::size_t size) {
    if (data == nullptr || size == 0) return {};
    // Unlike the TIFF overload above, these bytes are a whole picture, whose container is found
    // first.
    return read_exif_facts(PictureBytes::in_memory(data, size));
}

ExifFacts read_exif_facts(const PictureBytes& picture) {
    // A fresh allowance for each call, so one read never draws on another's.
    ByteAllowance bound(kExifReadBytes);
    return read_exif_facts(picture, bound);
}

ExifFacts read_exif_facts(const PictureBytes& picture, ByteAllowance& allowance) {
    return facts_of_block(read_exif_block(picture, allowance));
}

std::optional<std::string> camera_name(const std::optional<std::string>& make,
                                       const std::optional<std::string>& model) {
    if (make && model) {
        // Make "Canon" with model "Canon EOS R5" gives "Canon EOS R5"; make "NIKON CORPORATION"
        // with model "NIKON D850" gives "NIKON CORPORATION NIKON D850", since the model does not
        // contain the whole make.
        if (to_lower_unicode(*model).find(to_lower_unicode(*make)) != std::string::npos) return *model;
        return *make + " " + *model;
    }
    if (make) return make;
    if (model) return model;
    return std::nullopt;
}

}  // namespace tamsorel
