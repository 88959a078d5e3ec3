/*
 * Provides helpers for the thumbnail tests. They run external programs to draw reference pixels
 * and compare decoded images against those pixels within a tolerance. They also build input files
 * by hand in several formats: animated WebP, PNG, a JPEG whose declared size differs from its
 * data, a minimal TIFF and a small PDF. The little-endian writers in the anonymous namespace are
 * shared by the WebP and TIFF builders. in_child runs a job in a forked process and reports
 * whether it finished, its result and the rise in peak memory.
 */
#include "thumb_fixtures.h"

#include "thumbnail/thumbnail.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared here so run_program can walk the inherited environment.
extern char** environ;

namespace tamsorel::testing {

Status thumbnail_between(const std::filesystem::path& source, const std::filesystem::path& target) {
    return make_thumbnail(entry_of(source), entry_of(target));
}

// Builds the child's environment and spawns argv[0] via PATH. Stdout goes to output, or /dev/null
// if output is null, and is truncated first; stderr is duplicated onto it. Returns the exit code,
// or -1 if spawning fails or the child does not exit normally.
int run_program(const std::vector<std::string>& argv,
                const std::map<std::string, std::optional<std::string>>& env,
                const std::filesystem::path* output) {
    // Inherited variables whose key appears in env are dropped. A key mapped to nullopt is then
    // not re-added, so it is removed; a key mapped to a value replaces the inherited one.
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        std::string key = entry.substr(0, entry.find('='));
        if (!env.count(key)) env_strings.push_back(entry);
    }
    for (auto& [key, value] : env) {
        if (value) env_strings.push_back(key + "=" + *value);
    }
    std::vector<char*> envp, args;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    // posix_spawnp needs non-const char pointers, so the arguments are copied into strings that
    // live until the spawn.
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = output ? output->string() : std::string("/dev/null");
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    // A signal may interrupt waitpid; the wait is retried only on EINTR.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads back the reference as raw 8-bit RGBA from a sibling file named file plus ".rgba". For
// Pixbuf, gdk-pixbuf-thumbnailer first scales the file to longer_side and saves it as a PNG, and
// that PNG is converted instead. If the output cannot be opened, the result is empty.
std::vector<uint8_t> reference_rgba(const std::filesystem::path& file, Reference ref, uint32_t longer_side) {
    const auto out = file.string() + ".rgba";
    std::filesystem::path drawn = file;
    if (ref == Reference::Pixbuf) {
        drawn = file.string() + ".png";
        run_tool({"gdk-pixbuf-thumbnailer", "-s", std::to_string(longer_side), file.string(), drawn.string()});
    }
    run_program({"convert", drawn.string(), "-depth", "8", "rgba:" + out});
    std::ifstream in(out, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Maps our pixels to RGBA before comparing. One channel is grey with opaque alpha; two is grey
// plus alpha; three is RGB with opaque alpha. For 16-bit data, (v + 128) / 257 rounds to 8 bits:
// 65535 gives 255 and 32896 gives 128.
void expect_rgba_near(const DecodedImage& img, const std::vector<uint8_t>& expected, int tolerance) {
    ASSERT_NE(img.type, SampleType::F32);
    ASSERT_EQ(expected.size(), size_t(img.width) * img.height * 4) << "the reference drew another size";
    const bool wide = img.type == SampleType::U16;
    auto sample = [&](size_t i, int c) -> int {
        if (img.channels <= 2 && c < 3) c = 0;                       // grey
        else if (img.channels <= 2 && c == 3) c = img.channels == 2 ? 1 : -1;
        else if (c >= img.channels) c = -1;
        if (c < 0) return 255;                                        // no alpha: opaque
        const size_t at = i * img.channels + size_t(c);
        if (!wide) return img.data.data()[at];
        uint16_t v;
        std::memcpy(&v, img.data.data() + at * 2, 2);
        return (v + 128) / 257;
    };
    // At most three mismatches are reported one by one so a bad image does not flood the log. The
    // final check on the worst difference still fails the test.
    int worst = 0, shown = 0;
    for (size_t i = 0; i < size_t(img.width) * img.height; ++i) {
        for (int c = 0; c < 4; ++c) {
            const int ours = sample(i, c), theirs = expected[i * 4 + size_t(c)];
            const int diff = std::abs(ours - theirs);
            worst = std::max(worst, diff);
            if (diff > tolerance && shown++ < 3) {
                ADD_FAILURE() << "pixel " << i % img.width << "," << i / img.width << " channel " << c << ": ours "
                              << ours << ", reference " << theirs;
            }
        }
    }
    EXPECT_LE(worst, tolerance);
}

// Fails the current test, and returns from this function only, when the program exits non-zero.
// The message includes the command line.
void run_tool(const std::vector<std::string>& argv) {
    std::string line;
    for (auto& a : argv) line += a + " ";
    ASSERT_EQ(run_program(argv), 0) << "failed: " << line;
}

// Checks each non-empty PATH entry for an executable file with that name. Without PATH it searches
// nothing and returns false.
bool have_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (!dir.empty() && ::access((std::filesystem::path(dir) / name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Returns a default Picture when the file is empty, unreadable or not decodable. On success rgba
// holds width * height * 4 bytes. has_alpha_chunk reflects the bitstream's alpha flag, not the
// decoded alpha values.
Picture read_webp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Picture p;
    if (bytes.empty()) return p;
    WebPBitstreamFeatures f;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &f) != VP8_STATUS_OK) return p;
    p.has_alpha_chunk = f.has_alpha;
    int w = 0, h = 0;
    uint8_t* px = WebPDecodeRGBA(bytes.data(), bytes.size(), &w, &h);
    if (!px) return p;
    p.width = w;
    p.height = h;
    p.rgba.assign(px, px + size_t(w) * h * 4);
    WebPFree(px);
    return p;
}

// Compares only the first three bytes, so alpha never affects the result.
bool near(const uint8_t* px, Rgb c, int tolerance) {
    return std::abs(px[0] - c.r) <= tolerance && std::abs(px[1] - c.g) <= tolerance &&
           std::abs(px[2] - c.b) <= tolerance;
}

namespace {

// These write the low 24, 16 or 32 bits least significant byte first; higher bits are dropped.
std::string le24(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16)}; }
std::string le16(uint16_t v) { return {char(v), char(v >> 8)}; }
std::string le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// RIFF chunks are padded to an even length, but the size field keeps the unpadded length. A 5-byte
// payload gives 4 + 4 + 5 + 1 = 14 bytes.
std::string riff_chunk(const std::string& fourcc, const std::string& payload) {
    std::string out = fourcc + le32(uint32_t(payload.size())) + payload;
    if (payload.size() % 2) out += '\0';
    return out;
}

// The chunks of an encoded picture that carry its pixels (ALPH, VP8, VP8L): all but the RIFF
// header and VP8X.
std::string image_chunks(const uint8_t* file, size_t size) {
    // Skips the 12-byte RIFF header, then steps over each 8-byte chunk header plus its padded
    // payload. A length of 13 advances 22 bytes. A chunk running past the end is copied only up to
    // the end.
    std::string out;
    for (size_t at = 12; at + 8 <= size;) {
        const std::string fourcc(reinterpret_cast<const char*>(file + at), 4);
        const uint32_t length = uint32_t(file[at + 4]) | uint32_t(file[at + 5]) << 8 | uint32_t(file[at + 6]) << 16 |
                                uint32_t(file[at + 7]) << 24;
        const size_t whole = 8 + length + (length % 2);
        if (fourcc != "VP8X") out.append(reinterpret_cast<const char*>(file + at), std::min(whole, size - at));
        at += whole;
    }
    return out;
}

}  // namespace

// Encodes each frame on its own and wraps its image chunks in an ANMF chunk. The canvas is
// declared with a VP8X chunk and an ANIM chunk. Returns an empty string if any frame fails to
// encode.
std::string animated_webp(uint32_t canvas_width, uint32_t canvas_height, const std::vector<WebPFrame>& frames) {
    std::string body;
    bool alpha = false;
    for (const WebPFrame& f : frames) {
        uint8_t* encoded = nullptr;
        const int stride = int(f.width * 4);
        const size_t size = f.lossless ? WebPEncodeLosslessRGBA(f.rgba.data(), int(f.width), int(f.height), stride, &encoded)
                                       : WebPEncodeRGBA(f.rgba.data(), int(f.width), int(f.height), stride, 90, &encoded);
        if (size == 0) return {};
        const std::string chunks = image_chunks(encoded, size);
        WebPFree(encoded);
        // The alpha flag is set if any frame has any pixel whose alpha is not 255.
        for (size_t i = 3; i < f.rgba.size(); i += 4) alpha = alpha || f.rgba[i] != 255;
        // Offsets in units of two pixels, sizes less one, a duration of 100 ms, no blending.
        body += riff_chunk("ANMF", le24(f.x / 2) + le24(f.y / 2) + le24(f.width - 1) + le24(f.height - 1) + le24(100) +
                                       std::string(1, '\x02') + chunks);
    }
    const char flags = char(0x02 | (alpha ? 0x10 : 0));  // animation, alpha
    // Canvas sizes are stored less one, so a 64-wide canvas is written as 63. ANIM carries a
    // four-byte background colour and a two-byte loop count, both zero.
    const std::string head = riff_chunk("VP8X", std::string(1, flags) + std::string(3, '\0') + le24(canvas_width - 1) +
                                                    le24(canvas_height - 1)) +
                             riff_chunk("ANIM", le32(0) + std::string(2, '\0'));
    const std::string webp = "WEBP" + head + body;
    // The RIFF size counts everything after itself, starting at "WEBP".
    return "RIFF" + le32(uint32_t(webp.size())) + webp;
}

// Samples are given row by row, channels interleaved; channels 1 to 4 select grey, grey+alpha, RGB
// or RGBA. With 8 bits only the low byte of each sample is written.
void write_png(const std::filesystem::path& path, uint32_t width, uint32_t height, int channels, int bits,
               const std::vector<uint16_t>& samples) {
    ASSERT_EQ(samples.size(), size_t(width) * height * channels);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here. The struct and file are released before the test
    // fails and this function returns.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        FAIL() << "libpng write failed";
    }
    png_init_io(png, f);
    static constexpr int kTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                     PNG_COLOR_TYPE_RGB_ALPHA};
    png_set_IHDR(png, info, width, height, bits, kTypes[channels - 1], PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const size_t row_samples = size_t(width) * channels;
    std::vector<uint8_t> row(row_samples * (bits / 8));
    for (uint32_t y = 0; y < height; ++y) {
        for (size_t i = 0; i < row_samples; ++i) {
            const uint16_t v = samples[y * row_samples + i];
            if (bits == 16) {
                row[2 * i] = uint8_t(v >> 8);  // PNG stores big-endian
                row[2 * i + 1] = uint8_t(v);
            } else {
                row[i] = uint8_t(v);
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// Always encodes a 16x16 gradient, then overwrites the frame header's height and width with side.
// The declared size therefore differs from the encoded data. Returns an empty string if the
// baseline or progressive frame marker is not found.
std::string jpeg_declaring(uint16_t side, bool colour, bool progressive) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = 16;
    c.image_height = 16;
    c.input_components = colour ? 3 : 1;
    c.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 50, TRUE);
    // Sets 1x1 sampling on the first component.
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
    if (progressive) jpeg_simple_progression(&c);
    c.write_JFIF_header = FALSE;
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(16 * size_t(c.input_components));
    for (int y = 0; y < 16; ++y) {
        // Each row repeats the values i * 5, which wrap modulo 256 in the colour row.
        for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 5);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    std::string out(reinterpret_cast<const char*>(buf), size);
    // jpeg_mem_dest allocates the output buffer, and the caller releases it with free.
    std::free(buf);
    jpeg_destroy_compress(&c);
    // The frame header: FF C0 or C2, length, precision, then height and width.
    const size_t sof = out.find(progressive ? "\xFF\xC2" : "\xFF\xC0");
    if (sof == std::string::npos) return {};
    // sof + 2 holds the segment length and sof + 4 the precision. Height is at sof + 5 and width
    // at sof + 7, both big-endian.
    for (size_t at : {sof + 5, sof + 7}) {
        out[at] = char(side >> 8);
        out[at + 1] = char(side & 0xFF);
    }
    return out;
}

// Builds a little-endian TIFF with one IFD at offset 8. It describes a 16x16, 8-bit, uncompressed
// single-sample image in one strip, whose byte count is strip_bytes. Extra entries are appended
// and may repeat a tag.
std::string tiny_tiff(uint32_t strip_bytes, std::vector<std::array<uint32_t, 4>> entries) {
    std::vector<std::array<uint32_t, 4>> e = {
        {256, 4, 1, 16}, {257, 4, 1, 16}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 1},
        {273, 4, 1, 0 /* strip offset, set below */}, {277, 3, 1, 1}, {278, 4, 1, 16}, {279, 4, 1, strip_bytes},
    };
    e.insert(e.end(), entries.begin(), entries.end());
    // Arrays compare lexicographically, so entries sort by tag first, which keeps tags in
    // ascending order.
    std::sort(e.begin(), e.end());
    // With only the nine base entries, the IFD takes 2 + 108 + 4 = 114 bytes, so the pixels start
    // at 122.
    const uint32_t ifd_size = 2 + 12 * uint32_t(e.size()) + 4;
    const uint32_t pixels_at = 8 + ifd_size;
    std::string t = "II" + le16(42) + le32(8) + le16(uint16_t(e.size()));
    for (auto& [tag, type, count, value] : e) {
        if (tag == 273) value = pixels_at;
        // A single SHORT value sits in the first two bytes of the four-byte value field; every
        // other value is written as a full 32-bit word.
        t += le16(uint16_t(tag)) + le16(uint16_t(type)) + le32(count) +
             (type == 3 && count == 1 ? le16(uint16_t(value)) + le16(0) : le32(value));
    }
    // A zero next-IFD offset ends the chain. The 256 bytes of 0x80 that follow are the strip data,
    // whatever strip_bytes says.
    return t + le32(0) + std::string(256, '\x80');
}

::tiff* start_tiff(const std::filesystem::path& path, uint32_t width, uint32_t height, uint16_t samples, uint16_t bits,
                 uint16_t photometric) {
    // Returns null if the file cannot be opened. Otherwise the caller writes the rows and closes
    // the handle.
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return nullptr;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    return t;
}

void write_pdf(const std::filesystem::path& path, const std::vector<PdfPage>& pages) {
    // Objects: 1 catalog, 2 page tree, then a page and its content stream per page.
    std::vector<std::string> objects;
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    // Page i is object 3 + 2i and its content stream is object 4 + 2i, matching the order objects
    // are pushed below.
    for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
    objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
    for (size_t i = 0; i < pages.size(); ++i) {
        const PdfPage& p = pages[i];
        char box[128];
        std::snprintf(box, sizeof box, "[0 0 %.3f %.3f]", p.width, p.height);
        std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(box) + " /Contents " +
                           std::to_string(4 + 2 * i) + " 0 R";
        // A zero rotation leaves /Rotate out.
        if (p.rotate) page += " /Rotate " + std::to_string(p.rotate);
        objects.push_back(page + " >>");
        char content[128];
        // The content fills a black rectangle over the lower-left quarter of the MediaBox.
        std::snprintf(content, sizeof content, "0 0 0 rg 0 0 %.3f %.3f re f", p.width / 2, p.height / 2);
        objects.push_back("<< /Length " + std::to_string(std::strlen(content)) + " >>\nstream\n" + content +
                          "\nendstream");
    }
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Each offset is taken before its "N 0 obj" line, which is where the cross-reference table
        // must point.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        // Each entry is exactly 20 bytes: a 10-digit offset, generation 0, and "n" followed by
        // space and newline.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    std::ofstream(path, std::ios::binary) << out;
}

std::filesystem::path standin_pdfium() { return std::filesystem::path(TAMSOREL_BIN_DIR) / "libpdfium.so"; }

namespace {

// Returns the process's peak resident size, in kilobytes on Linux, so differences measure a rise
// in peak and not current use.
long max_rss_kib() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

}  // namespace

// The child writes its report into a pipe; the parent reads until the pipe closes.
ChildOutcome in_child(const std::function<bool()>& job) {
    // Returns a default outcome if the pipe cannot be created.
    int fds[2];
    if (::pipe(fds) != 0) return {};
    // What is buffered for the output would be written once more by the child.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // The child enables commit_zeroed_allocations before measuring.
        commit_zeroed_allocations(true);
        const long before = max_rss_kib();
        const long made = job() ? 1 : 0;
        // The report is two longs: whether the job returned true, and how far peak memory rose
        // while it ran.
        const long report[2] = {made, max_rss_kib() - before};
        ssize_t ignored = ::write(fds[1], report, sizeof report);
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    long report[2] = {0, 0};
    size_t got = 0;
    // Reading stops at a full report or when the pipe closes. If the child dies before writing,
    // got stays short of the report size.
    while (got < sizeof report) {
        const ssize_t n = ::read(fds[0], reinterpret_cast<char*>(report) + got, sizeof report - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ChildOutcome out;
    // completed requires a full report and a normal zero exit. A crashed or killed child gives
    // false, and made and rss_rise_kib keep the zeros they started with.
    out.completed = got == sizeof report && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    out.made = report[0] == 1;
    out.rss_rise_kib = report[1];
    return out;
}

}  // namespace tamsorel::testing
