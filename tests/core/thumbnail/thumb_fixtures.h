#pragma once
// Fixture makers and readers for the thumbnail tests: external tools run without a shell,
// small PNGs written in code, hand-written PDFs, and a WebP reader for checking results.

#include "library/stored_files.h"
#include "thumbnail/decoded_image.h"

#include "test_files.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct tiff;  // libtiff's TIFF

namespace tamsorel::testing {

// The entry a path names, reached beneath the folder that holds it (that folder taken as named).
inline StoredPath entry_of(const std::filesystem::path& path) { return {path.parent_path(), path.filename().string()}; }

// The thumbnail of the file `source` written to `target`, each reached beneath its own folder.
Status thumbnail_between(const std::filesystem::path& source, const std::filesystem::path& target);

// Runs a program (searched in PATH) with these arguments; returns its exit code (-1 when it
// could not be started or was killed). Its output goes to `output` when given, else nowhere.
// `env` entries replace (or, with nullopt, remove) variables of this process's environment.
int run_program(const std::vector<std::string>& argv,
                const std::map<std::string, std::optional<std::string>>& env = {},
                const std::filesystem::path* output = nullptr);

// Runs a tool and fails the current test when it does not exit with 0.
void run_tool(const std::vector<std::string>& argv);

bool have_program(const std::string& name);

// A reference rendering of `file` as 8-bit RGBA: ImageMagick's, or GdkPixbuf's (its thumbnailer,
// given the picture's longer side, draws it at its own size). ImageMagick warns about some
// damage (an index past the palette) yet draws the file, so its exit code is not what counts:
// the picture it wrote is.
enum class Reference { Magick, Pixbuf };
std::vector<uint8_t> reference_rgba(const std::filesystem::path& file, Reference ref = Reference::Magick,
                                    uint32_t longer_side = 0);

// Our decoded picture, widened to 8-bit RGBA (16-bit samples scaled as ImageMagick scales them),
// against `expected`: every channel within `tolerance`.
void expect_rgba_near(const DecodedImage& img, const std::vector<uint8_t>& expected, int tolerance);

// A decoded WebP thumbnail: RGBA rows top to bottom.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    bool has_alpha_chunk = false;  // the file carries an alpha plane
    const uint8_t* at(int x, int y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};
Picture read_webp(const std::filesystem::path& path);

struct Rgb {
    int r, g, b;
};
// True when the pixel is within `tolerance` of the colour in every channel.
bool near(const uint8_t* px, Rgb c, int tolerance = 40);

// Writes a PNG in code: `channels` 1..4 (grey, grey + alpha, RGB, RGBA), 8 or 16 bits;
// `samples` holds width × height × channels values, row by row.
void write_png(const std::filesystem::path& path, uint32_t width, uint32_t height, int channels, int bits,
               const std::vector<uint16_t>& samples);

// One frame of an animated WebP: its place on the canvas (even offsets), its size and its
// pixels (width × height RGBA), stored lossless or lossy.
struct WebPFrame {
    uint32_t x = 0, y = 0, width = 1, height = 1;
    std::vector<uint8_t> rgba;
    bool lossless = true;
};
// An animated WebP of a `canvas_width` × `canvas_height` canvas holding these frames, written
// chunk by chunk around frames that libwebp encodes (empty when a frame cannot be encoded).
std::string animated_webp(uint32_t canvas_width, uint32_t canvas_height, const std::vector<WebPFrame>& frames);

// A JPEG of 16 × 16 pixels, grey or colour without subsampling, progressive or baseline, whose
// frame header is then made to declare `side` × `side`: its scans hold far too little, which
// libjpeg reads as a picture cut short. Empty when it cannot be made.
std::string jpeg_declaring(uint16_t side, bool colour, bool progressive);

// A little-endian TIFF of 16 × 16 grey pixels with one strip; `entries` are extra IFD entries
// (tag, type, count, value) and `strip_bytes` the strip's declared byte count. The file ends with
// the 256 bytes of its strip, at 8 + 2 + 12 × (9 + entries) + 4.
std::string tiny_tiff(uint32_t strip_bytes, std::vector<std::array<uint32_t, 4>> entries = {});

// Opens a TIFF for writing with its size, samples per pixel (contiguous), bits per sample and
// photometric set; nullptr when it cannot be made. Close it with TIFFClose.
::tiff* start_tiff(const std::filesystem::path& path, uint32_t width, uint32_t height, uint16_t samples, uint16_t bits,
                 uint16_t photometric);

// A PDF with one page per entry (width, height in points, optional /Rotate), each page with a
// black filled rectangle in its lower-left quarter.
struct PdfPage {
    double width;
    double height;
    int rotate = 0;
};
void write_pdf(const std::filesystem::path& path, const std::vector<PdfPage>& pages);

// The address sanitizer keeps freed memory in quarantine and shadows what is used, so peak
// memory in a sanitized build says little about the program's own.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

struct ChildOutcome {
    bool completed = false;  // the child reported back
    bool made = false;       // the job returned true
    long rss_rise_kib = 0;
};

// Runs `job` in a forked child and reports its result and how far the child's peak memory
// rose above what it started with. In the child every zeroed allocation is committed as it is
// made (commit_zeroed_allocations), so the figure is what the job takes on a kernel without a
// shared zero page, wherever the test runs.
ChildOutcome in_child(const std::function<bool()>& job);

// While on, each zeroed block the test program allocates (calloc, in its own code and in its
// libraries) has every page written, as if it had been read on a kernel where reads of untouched
// memory commit it. Off by default; TAMSOREL_TEST_COMMIT_ZEROED=1 in the environment turns it
// on for the whole program. Does nothing in the address-sanitizer build.
void commit_zeroed_allocations(bool on);

// Path of the stand-in renderer built next to the test program.
std::filesystem::path standin_pdfium();

}  // namespace tamsorel::testing
