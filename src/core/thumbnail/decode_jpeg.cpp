// JPEG through libjpeg-turbo, read scanline by scanline: grey stays grey, everything else
// becomes RGB (CMYK and YCCK files are read as CMYK and turned into RGB here), with the default
// DCT and upsampling. A single-scan file keeps only a few rows of blocks; a progressive or
// multi-scan one keeps every coefficient, which the memory reserved for it covers, and libjpeg
// is held to that reservation.

#include "thumbnail/row_source.h"

#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <memory>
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

// libjpeg's source of bytes: the picture, read into a buffer of its own a piece at a time. A
// skip moves past bytes without reading them; past the end libjpeg is given an end marker, as
// its own file source does, so a file cut short still shows what it holds.
struct PictureSource {
    static constexpr size_t kBufferBytes = 64 * 1024;

    jpeg_source_mgr mgr{};  // first: libjpeg hands this back as the source
    PictureBytes picture;
    uint64_t at = 0;
    bool started = false;
    std::unique_ptr<JOCTET[]> buffer = std::make_unique_for_overwrite<JOCTET[]>(kBufferBytes);

    explicit PictureSource(const PictureBytes& p);
};

PictureSource& source_of(j_decompress_ptr cinfo) { return *reinterpret_cast<PictureSource*>(cinfo->src); }

void init_picture_source(j_decompress_ptr) {}
void term_picture_source(j_decompress_ptr) {}

boolean fill_picture_buffer(j_decompress_ptr cinfo) {
    PictureSource& src = source_of(cinfo);
    size_t n = src.picture.read_into(src.at, src.buffer.get(), PictureSource::kBufferBytes);
    src.at += n;
    if (n == 0) {
        if (!src.started) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src.buffer[0] = JOCTET(0xFF);
        src.buffer[1] = JOCTET(JPEG_EOI);
        n = 2;
    }
    src.started = true;
    src.mgr.next_input_byte = src.buffer.get();
    src.mgr.bytes_in_buffer = n;
    return TRUE;
}

void skip_picture_bytes(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    PictureSource& src = source_of(cinfo);
    const auto n = static_cast<unsigned long>(count);
    if (n <= src.mgr.bytes_in_buffer) {
        src.mgr.next_input_byte += n;
        src.mgr.bytes_in_buffer -= n;
        return;
    }
    src.at += n - src.mgr.bytes_in_buffer;
    src.mgr.bytes_in_buffer = 0;
    // The next byte asked for refills from the new place.
}

PictureSource::PictureSource(const PictureBytes& p) : picture(p) {
    mgr.init_source = init_picture_source;
    mgr.fill_input_buffer = fill_picture_buffer;
    mgr.skip_input_data = skip_picture_bytes;
    mgr.resync_to_restart = jpeg_resync_to_restart;
    mgr.term_source = term_picture_source;
}

struct JpegReader {
    explicit JpegReader(const PictureBytes& picture) : source(picture) {}
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    PictureSource source;
    bool created = false;
    ~JpegReader() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

// The libjpeg calls live in functions without C++ objects of their own, because libjpeg
// reports errors with longjmp.
bool read_jpeg_header(JpegReader& r) {
    r.cinfo.err = jpeg_std_error(&r.err.mgr);
    r.err.mgr.error_exit = on_jpeg_error;
    r.err.mgr.emit_message = on_jpeg_message;
    if (setjmp(r.err.jump)) return false;
    jpeg_create_decompress(&r.cinfo);
    r.created = true;
    r.cinfo.src = &r.source.mgr;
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

// The memory libjpeg holds for a picture: its tables and row buffers (a few rows of blocks of
// every component, upsampled and colour-converted rows), and for a file of several scans every
// coefficient of every component, in whole blocks of its sampling factors.
uint64_t jpeg_working_bytes(const jpeg_decompress_struct& c) {
    int max_h = 1, max_v = 1;
    for (int i = 0; i < c.num_components; ++i) {
        max_h = std::max(max_h, c.comp_info[i].h_samp_factor);
        max_v = std::max(max_v, c.comp_info[i].v_samp_factor);
    }
    uint64_t bytes = kMiB + (uint64_t(c.image_width) + 64) * uint64_t(c.num_components) * uint64_t(max_v) * DCTSIZE * 8;
    if (jpeg_has_multiple_scans(const_cast<j_decompress_ptr>(&c))) {
        for (int i = 0; i < c.num_components; ++i) {
            const jpeg_component_info& comp = c.comp_info[i];
            const uint64_t h = uint64_t(std::max(1, comp.h_samp_factor)), v = uint64_t(std::max(1, comp.v_samp_factor));
            auto blocks = [](uint64_t size, uint64_t samp, uint64_t max) { return (size * samp + max * DCTSIZE - 1) / (max * DCTSIZE); };
            const uint64_t across = (blocks(c.image_width, h, uint64_t(max_h)) + h - 1) / h * h;
            const uint64_t down = (blocks(c.image_height, v, uint64_t(max_v)) + v - 1) / v * v;
            bytes += across * down * sizeof(JBLOCK);
        }
    }
    return bytes;
}

class JpegRows final : public RowSource {
public:
    explicit JpegRows(const PictureBytes& picture) : reader_(std::make_unique<JpegReader>(picture)) {}

    Status open() {
        JpegReader& r = *reader_;
        if (!read_jpeg_header(r)) return jpeg_failure(r);
        shape_.width = r.cinfo.image_width;
        shape_.height = r.cinfo.image_height;
        shape_.channels = r.cinfo.out_color_space == JCS_GRAYSCALE ? 1 : 3;
        cmyk_ = r.cinfo.out_color_space == JCS_CMYK;
        working_ = jpeg_working_bytes(r.cinfo) + (cmyk_ ? uint64_t(shape_.width) * 4 : 0);
        source_bytes_ = PictureSource::kBufferBytes;
        return ok_status();
    }

    // libjpeg's own memory, and the buffer its bytes are read into.
    uint64_t working_bytes() const override { return working_ + source_bytes_; }

    Status start() override {
        JpegReader& r = *reader_;
        // Whatever libjpeg would keep beyond what was reserved fails instead of being allocated.
        r.cinfo.mem->max_memory_to_use = long(working_);
        if (!start_jpeg(r)) return jpeg_failure(r);
        if (r.cinfo.output_components != (cmyk_ ? 4 : shape_.channels)) return thumbnail_failure("JPEG: 対応していない色空間です");
        if (cmyk_) ink_.resize(size_t(shape_.width) * 4);
        return ok_status();
    }

    bool next_row(uint8_t* dst) override {
        if (!cmyk_) return read_jpeg_row(*reader_, dst);
        if (!read_jpeg_row(*reader_, ink_.data())) return false;
        cmyk_to_rgb(ink_.data(), dst, shape_.width);
        return true;
    }

    AppError failure() const override { return jpeg_failure(*reader_); }

private:
    std::unique_ptr<JpegReader> reader_;
    bool cmyk_ = false;
    std::vector<uint8_t> ink_;  // one CMYK row
    uint64_t working_ = 0;       // what libjpeg may keep, held to it
    uint64_t source_bytes_ = 0;  // the source's buffer
};

}  // namespace

Result<RowSourcePtr> open_jpeg_rows(const PictureBytes& picture) { return open_rows<JpegRows>(picture); }

}  // namespace tamsorel
