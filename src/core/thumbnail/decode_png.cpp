// PNG (and the default image of an APNG) through libpng, kept at 8 or 16 bits per channel, one
// row at a time; an interlaced picture, whose passes each cover the whole picture, is read whole
// first.

#include "metadata/picture_stream.h"
#include "thumbnail/row_source.h"

#include <png.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tamsorel {
namespace {

struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[256] = "PNG を読めません";

    ~PngReader() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

[[noreturn]] void on_png_error(png_structp png, png_const_charp msg) {
    auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
    std::snprintf(reader->message, sizeof reader->message, "PNG: %s", msg ? msg : "error");
    png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

// libpng's bytes, pulled from the picture; a file that ends sooner is an error of libpng's.
void read_png_bytes(png_structp png, png_bytep out, size_t size) {
    auto* stream = static_cast<PictureStream*>(png_get_io_ptr(png));
    if (stream->take(out, size) != size) png_error(png, "Read Error");
}

struct PngShape {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int channels = 0;
    int bit_depth = 0;
    bool interlaced = false;
};

// The libpng calls live in functions without C++ objects of their own, because libpng reports
// errors with longjmp.
bool read_png_header(PngReader& r, PictureStream& stream, uint64_t file_size, PngShape& shape) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_set_read_fn(r.png, &stream, read_png_bytes);
    // Our own byte budget decides what is too large, not libpng's default width limit.
    png_set_user_limits(r.png, 0x7fffffff, 0x7fffffff);
    // Only the chunks that make the pixels are read; text, profiles and the other metadata
    // chunks are skipped unread, so a chunk that declares gigabytes costs nothing. No chunk
    // that is kept can be longer than the file that holds it.
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_chunk_malloc_max(r.png, png_alloc_size_t(std::max<uint64_t>(file_size, 1)));
    png_read_info(r.png, r.info);
    int color_type = png_get_color_type(r.png, r.info);
    int depth = png_get_bit_depth(r.png, r.info);
    if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r.png);
    if (color_type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(r.png);
    if (png_get_valid(r.png, r.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(r.png);
    if (depth == 16 && std::endian::native == std::endian::little) png_set_swap(r.png);
    png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    shape.width = png_get_image_width(r.png, r.info);
    shape.height = png_get_image_height(r.png, r.info);
    shape.channels = png_get_channels(r.png, r.info);
    shape.bit_depth = png_get_bit_depth(r.png, r.info);
    shape.interlaced = png_get_interlace_type(r.png, r.info) != PNG_INTERLACE_NONE;
    return true;
}

bool read_png_rows(PngReader& r, png_bytepp rows) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_read_image(r.png, rows);
    return true;
}

bool read_png_row(PngReader& r, png_bytep row) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_read_row(r.png, row, nullptr);
    return true;
}

class PngRows final : public RowSource {
public:
    explicit PngRows(const PictureBytes& picture) : stream_(picture), file_size_(picture.size()) {}

    Status open() {
        r_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r_, on_png_error, on_png_warning);
        if (!r_.png) return thumbnail_failure("PNG: libpng を初期化できません");
        r_.info = png_create_info_struct(r_.png);
        if (!r_.info) return thumbnail_failure("PNG: libpng を初期化できません");
        PngShape png;
        if (!read_png_header(r_, stream_, file_size_, png)) return failure();
        if (png.channels < 1 || png.channels > 4 || (png.bit_depth != 8 && png.bit_depth != 16)) {
            return thumbnail_failure("PNG: 対応していないピクセル形式です");
        }
        shape_.width = png.width;
        shape_.height = png.height;
        shape_.channels = uint8_t(png.channels);
        shape_.type = png.bit_depth == 16 ? SampleType::U16 : SampleType::U8;
        interlaced_ = png.interlaced;
        return ok_status();
    }

    // libpng's row buffers (the row being filtered and the one above, at most 8 bytes a pixel),
    // zlib's window and tables, the stream's buffer, and the whole picture when it is interlaced.
    uint64_t working_bytes() const override {
        const uint64_t rows = 3 * (uint64_t(shape_.width) * 8 + 1);
        const uint64_t whole = interlaced_ ? uint64_t(row_bytes()) * shape_.height + shape_.height * sizeof(png_bytep) : 0;
        return kMiB + PictureStream::kBufferBytes + rows + whole;
    }

    Status start() override {
        if (!interlaced_) return ok_status();
        whole_ = PixelBuffer(row_bytes() * shape_.height);
        std::vector<png_bytep> rows(shape_.height);
        for (uint32_t y = 0; y < shape_.height; ++y) rows[y] = whole_.data() + size_t(y) * row_bytes();
        if (!read_png_rows(r_, rows.data())) return failure();
        return ok_status();
    }

    bool next_row(uint8_t* dst) override {
        if (next_ >= shape_.height) return false;
        const uint32_t y = next_++;
        if (!interlaced_) return read_png_row(r_, dst);
        std::memcpy(dst, whole_.data() + size_t(y) * row_bytes(), row_bytes());
        return true;
    }

    AppError failure() const override { return thumbnail_failure(r_.message); }

private:
    PictureStream stream_;
    uint64_t file_size_;
    PngReader r_;
    bool interlaced_ = false;
    PixelBuffer whole_;
    uint32_t next_ = 0;
};

}  // namespace

Result<RowSourcePtr> open_png_rows(const PictureBytes& picture) { return open_rows<PngRows>(picture); }

}  // namespace tamsorel
