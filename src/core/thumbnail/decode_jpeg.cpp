// JPEG through libjpeg-turbo, read scanline by scanline: grey stays grey, everything else
// becomes RGB (CMYK and YCCK files are read as CMYK and turned into RGB here). A thumbnail
// reads the rows straight into the box resize, so a photo never exists whole in memory; the
// pixels are the same as a whole-picture decode (default DCT and upsampling).

#include "thumbnail/decoders.h"
#include "thumbnail/fitted_resize.h"
#include "thumbnail/source_file.h"

#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <vector>

namespace tamsorel {
namespace {

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_jpeg_error(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings (a truncated file, say) still leave a usable picture, as other viewers show it.
void on_jpeg_message(j_common_ptr, int) {}

struct JpegReader {
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    bool created = false;
    ~JpegReader() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

// The libjpeg calls live in functions without C++ objects of their own, because libjpeg
// reports errors with longjmp.
bool read_jpeg_header(JpegReader& r, std::FILE* file) {
    r.cinfo.err = jpeg_std_error(&r.err.mgr);
    r.err.mgr.error_exit = on_jpeg_error;
    r.err.mgr.emit_message = on_jpeg_message;
    if (setjmp(r.err.jump)) return false;
    jpeg_create_decompress(&r.cinfo);
    r.created = true;
    // Progressive files keep every coefficient in memory; that too stays within the budget.
    r.cinfo.mem->max_memory_to_use = long(kDecodeLimitBytes);
    jpeg_stdio_src(&r.cinfo, file);
    jpeg_read_header(&r.cinfo, TRUE);
    switch (r.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE: r.cinfo.out_color_space = JCS_GRAYSCALE; break;
    case JCS_CMYK:
    case JCS_YCCK: r.cinfo.out_color_space = JCS_CMYK; break;
    default: r.cinfo.out_color_space = JCS_RGB; break;
    }
    return true;
}

bool start_jpeg(JpegReader& r) {
    if (setjmp(r.err.jump)) return false;
    jpeg_start_decompress(&r.cinfo);
    return true;
}

bool read_jpeg_row(JpegReader& r, uint8_t* dst) {
    if (setjmp(r.err.jump)) return false;
    JSAMPROW row = dst;
    return jpeg_read_scanlines(&r.cinfo, &row, 1) == 1;
}

AppError jpeg_failure(const JpegReader& r) {
    return thumbnail_failure(std::string("JPEG: ") + (r.err.message[0] ? r.err.message : "デコードに失敗しました"));
}

// Adobe CMYK JPEGs store inverted inks, so each colour is the ink value times black.
void cmyk_to_rgb(const uint8_t* cmyk, uint8_t* rgb, size_t pixels) {
    for (size_t i = 0; i < pixels; ++i) {
        const unsigned k = cmyk[4 * i + 3];
        for (int c = 0; c < 3; ++c) rgb[3 * i + c] = uint8_t((cmyk[4 * i + c] * k + 127) / 255);
    }
}

// An opened file, its header read and checked against the budget, decoding started.
struct OpenJpeg {
    UniqueFile file;
    std::unique_ptr<JpegReader> reader = std::make_unique<JpegReader>();
    uint32_t width = 0, height = 0;
    uint8_t channels = 0;  // of the picture handed on: 1 or 3
    bool cmyk = false;
    std::vector<uint8_t> ink;  // one CMYK row

    bool next_row(uint8_t* dst) {
        if (!cmyk) return read_jpeg_row(*reader, dst);
        if (!read_jpeg_row(*reader, ink.data())) return false;
        cmyk_to_rgb(ink.data(), dst, width);
        return true;
    }
};

Result<std::unique_ptr<OpenJpeg>> open_jpeg(const std::filesystem::path& path) {
    auto j = std::make_unique<OpenJpeg>();
    TAM_ASSIGN(j->file, open_source_file(path));
    JpegReader& r = *j->reader;
    if (!read_jpeg_header(r, j->file.get())) return jpeg_failure(r);
    j->width = r.cinfo.image_width;
    j->height = r.cinfo.image_height;
    j->cmyk = r.cinfo.out_color_space == JCS_CMYK;
    j->channels = r.cinfo.out_color_space == JCS_GRAYSCALE ? 1 : 3;
    // The decoded picture's size, known from the header before anything is allocated.
    TAM_TRY(checked_buffer_size(j->width, j->height, j->channels));
    if (!start_jpeg(r)) return jpeg_failure(r);
    if (r.cinfo.output_components != (j->cmyk ? 4 : j->channels)) return thumbnail_failure("JPEG: 対応していない色空間です");
    if (j->cmyk) j->ink.resize(size_t(j->width) * 4);
    return j;
}

}  // namespace

Result<DecodedImage> decode_jpeg(const std::filesystem::path& path) {
    TAM_ASSIGN(auto j, open_jpeg(path));
    TAM_ASSIGN(DecodedImage img, allocate_image(j->width, j->height, j->channels, SampleType::U8));
    for (uint32_t y = 0; y < img.height; ++y) {
        if (!j->next_row(img.data.data() + size_t(y) * img.row_bytes())) return jpeg_failure(*j->reader);
    }
    return img;
}

Result<DecodedImage> decode_jpeg_fitted(const std::filesystem::path& path) {
    TAM_ASSIGN(auto j, open_jpeg(path));
    OpenJpeg* open = j.get();
    auto resized = fit_rows(j->width, j->height, j->channels, SampleType::U8,
                            [open](uint8_t* dst) { return open->next_row(dst); });
    if (!resized.ok() && j->reader->err.message[0]) return jpeg_failure(*j->reader);
    return resized;
}

}  // namespace tamsorel
