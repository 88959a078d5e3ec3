// PNG (and the default image of an APNG) through libpng, kept at 8 or 16 bits per channel.

#include "thumbnail/decoders.h"
#include "thumbnail/source_file.h"

#include <png.h>

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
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

struct PngShape {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int channels = 0;
    int bit_depth = 0;
};

// The libpng calls live in functions without C++ objects of their own, because libpng reports
// errors with longjmp.
bool read_png_header(PngReader& r, std::FILE* file, uint64_t file_size, PngShape& shape) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_init_io(r.png, file);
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
    return true;
}

bool read_png_rows(PngReader& r, png_bytepp rows) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_read_image(r.png, rows);
    return true;
}

}  // namespace

Result<DecodedImage> decode_png(const std::filesystem::path& path) {
    TAM_ASSIGN(UniqueFile file, open_source_file(path));
    PngReader r;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, on_png_error, on_png_warning);
    if (!r.png) return thumbnail_failure("PNG: libpng を初期化できません");
    r.info = png_create_info_struct(r.png);
    if (!r.info) return thumbnail_failure("PNG: libpng を初期化できません");

    struct stat st {};
    if (::fstat(::fileno(file.get()), &st) != 0) return thumbnail_failure(os_error_text(errno));
    PngShape shape;
    if (!read_png_header(r, file.get(), uint64_t(st.st_size), shape)) return thumbnail_failure(r.message);
    if (shape.channels < 1 || shape.channels > 4 || (shape.bit_depth != 8 && shape.bit_depth != 16)) {
        return thumbnail_failure("PNG: 対応していないピクセル形式です");
    }
    TAM_ASSIGN(DecodedImage img, allocate_image(shape.width, shape.height, uint8_t(shape.channels),
                                                shape.bit_depth == 16 ? SampleType::U16 : SampleType::U8));
    std::vector<png_bytep> rows(img.height);
    for (uint32_t y = 0; y < img.height; ++y) rows[y] = img.data.data() + size_t(y) * img.row_bytes();
    if (!read_png_rows(r, rows.data())) return thumbnail_failure(r.message);
    return img;
}

}  // namespace tamsorel
