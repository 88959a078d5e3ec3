/*
 * Chooses a decoder from the file's extension, opens it as a row source whose channel count and
 * decode size are checked, then decodes it under a shared memory budget in a fixed order: open,
 * plan, reserve, hold_from, start, read. The reserved amount is the decoder's working bytes plus
 * the bytes the plan says the read will hold. The read either fills one whole image, turning
 * bottom-up rows over, or streams rows into the box resize.
 */
#include "thumbnail/decoders.h"

#include "thumbnail/fitted_resize.h"
#include "thumbnail/memory_budget.h"
#include "thumbnail/source_file.h"
#include "util/ascii.h"

#include <new>

namespace tamsorel {

std::optional<ImageFormat> image_format_for_extension(std::string_view ext) {
    // Lower-cased first, so "PNG" and "Jpeg" match; apng goes to the PNG decoder.
    const std::string e = ascii_lower(ext);
    if (e == "png" || e == "apng") return ImageFormat::Png;
    if (e == "jpg" || e == "jpeg" || e == "jfif") return ImageFormat::Jpeg;
    if (e == "gif") return ImageFormat::Gif;
    if (e == "webp") return ImageFormat::WebP;
    if (e == "tif" || e == "tiff") return ImageFormat::Tiff;
    if (e == "bmp") return ImageFormat::Bmp;
    return std::nullopt;
}

Result<ImageFormat> image_format_of(const std::filesystem::path& path) {
    const std::string ext = source_extension(path);
    auto format = image_format_for_extension(ext);
    if (!format) {
        if (ext.empty()) return thumbnail_failure("拡張子がないため画像形式を判定できません");
        // The extension is quoted in the message only when it has at most 32 bytes, each in
        // 0x20..0x7e; otherwise the message names no extension.
        bool printable = ext.size() <= 32;
        for (unsigned char c : ext) printable = printable && c >= 0x20 && c < 0x7f;
        return thumbnail_failure(printable ? "対応していない画像形式です (" + ext + ")"
                                           : std::string("対応していない画像形式です"));
    }
    return *format;
}

namespace {

Result<RowSourcePtr> open_by_format(ImageFormat format, const PictureBytes& picture) {
    switch (format) {
    case ImageFormat::Png: return open_png_rows(picture);
    case ImageFormat::Jpeg: return open_jpeg_rows(picture);
    case ImageFormat::Gif: return open_gif_rows(picture);
    case ImageFormat::WebP: return open_webp_rows(picture);
    case ImageFormat::Tiff: return open_tiff_rows(picture);
    case ImageFormat::Bmp: return open_bmp_rows(picture);
    }
    // Reached only for a value outside the six enumerators; every named format returns inside the
    // switch.
    return thumbnail_failure("対応していない画像形式です");
}

// Opens the picture (`open`), lets `plan` settle how it is read and tell the bytes of the
// caller's that `loop` will hold, reserves that from `budget` beside what the decode needs, and
// starts the decode. Waits while other decodes hold the memory.
template <class Open, class Plan, class Loop>
Result<DecodedImage> with_reservation(Open open, MemoryBudget& budget, Plan plan, Loop loop) {
    try {
        TAM_ASSIGN(RowSourcePtr source, open());
        // The picture's own size, before a decoder that draws it smaller says so: it decodes
        // them all the same.
        const uint64_t pixels = uint64_t(source->shape().width) * source->shape().height;
        const uint64_t output = plan(*source);
        const StreamedShape& s = source->shape();
        // The reservation covers the decoder's own working memory plus what the plan says the read
        // will hold; e.g. a whole 1000×800 RGBA 8-bit read adds 3200000 bytes.
        const uint64_t need = source->working_bytes() + output;
        // Refused too when the decode is put aside to run again (memory_budget.h): this failure
        // is then dropped.
        auto held = budget.reserve(need, pixels);
        if (!held) {
            return thumbnail_failure("画像が大きすぎます (" + std::to_string(s.width) + "×" + std::to_string(s.height) +
                                     ", 展開に " + mib_text(need) + " MiB 必要で、上限 " + mib_text(budget.capacity()) +
                                     " MiB を超えます)");
        }
        // held is a local, so the reservation lasts until loop has returned; it is handed to the
        // source before start().
        source->hold_from(*held);
        TAM_TRY(source->start());
        return loop(*source);
    } catch (const std::bad_alloc&) {
        return thumbnail_failure("画像のメモリを確保できません");
    }
}

uint64_t whole_picture_bytes(const RowSource& source) {
    return uint64_t(source.row_bytes()) * source.shape().height;
}

uint64_t fitted_bytes(const RowSource& source) {
    const StreamedShape& s = source.shape();
    const ThumbSize size = fit_thumbnail_size(s.width, s.height);
    return resize_box_streamed_bytes(s, size.width, size.height);
}

// Every row into one picture, the right way up.
Result<DecodedImage> read_whole(RowSource& source) {
    const StreamedShape& s = source.shape();
    TAM_ASSIGN(DecodedImage img, allocate_image(s.width, s.height, s.channels, s.type));
    for (uint32_t i = 0; i < s.height; ++i) {
        // For bottom-up rows the first row read lands last: with height 3, i = 0 writes row 2.
        const uint32_t y = s.bottom_up ? s.height - 1 - i : i;
        if (!source.next_row(img.data.data() + size_t(y) * img.row_bytes())) return source.failure();
    }
    return img;
}

template <class Open>
Result<DecodedImage> fitted_from(Open open, MemoryBudget& budget) {
    // A decoder that draws the picture at the thumbnail's size hands out the thumbnail itself.
    bool drawn = false;
    auto plan = [&drawn](RowSource& source) {
        const StreamedShape& s = source.shape();
        const ThumbSize size = fit_thumbnail_size(s.width, s.height);
        // Drawn smaller only when the fitted size fits inside the picture and is strictly smaller
        // on one side; a picture already at or below thumbnail size, or a decoder whose draw_at
        // returns false, goes through the streamed resize.
        const bool smaller = size.width <= s.width && size.height <= s.height && (size.width < s.width || size.height < s.height);
        drawn = smaller && source.draw_at(size.width, size.height);
        return drawn ? whole_picture_bytes(source) : fitted_bytes(source);
    };
    return with_reservation(open, budget, plan, [&drawn](RowSource& source) -> Result<DecodedImage> {
        // The decoder already yields thumbnail-sized rows, so they are copied as they come without
        // resizing.
        if (drawn) return read_whole(source);
        bool row_failed = false;
        auto fitted = fit_rows(source.shape(), [&](uint8_t* dst) {
            if (source.next_row(dst)) return true;
            row_failed = true;
            return false;
        });
        // When the row reader stopped the resize, the decoder's own error is returned instead of
        // the resize's.
        if (!fitted.ok() && row_failed) return source.failure();
        return fitted;
    });
}

}  // namespace


Result<RowSourcePtr> open_row_source(const std::filesystem::path& path) {
    TAM_ASSIGN(ImageFormat format, image_format_of(path));
    TAM_ASSIGN(SourcePicture file, open_source_picture(path));
    TAM_ASSIGN(RowSourcePtr source, open_row_source(file.bytes(), format));
    // The file is moved into the source after its bytes were handed to the decoder, so those bytes
    // stay readable for as long as the source lives.
    source->keep_open(std::move(file));
    return source;
}

Result<RowSourcePtr> open_row_source(const PictureBytes& picture, ImageFormat format) {
    TAM_ASSIGN(RowSourcePtr source, open_by_format(format, picture));
    const StreamedShape& s = source->shape();
    if (s.channels < 1 || s.channels > 4) return thumbnail_failure("対応していないピクセル形式です");
    // The whole picture is held to the decode limit, whichever loop reads it.
    TAM_TRY(checked_buffer_size(s.width, s.height, uint64_t(s.channels) * sample_bytes(s.type)));
    return source;
}

Result<DecodedImage> decode_image(const std::filesystem::path& path) {
    // A budget made for this call alone, so nothing is shared with other decodes.
    MemoryBudget own(default_thumbnail_budget_bytes());
    return decode_image(path, own);
}

Result<DecodedImage> decode_image(const std::filesystem::path& path, MemoryBudget& budget) {
    return with_reservation([&] { return open_row_source(path); }, budget, whole_picture_bytes, read_whole);
}

Result<DecodedImage> decode_fitted(const std::filesystem::path& path) {
    MemoryBudget own(default_thumbnail_budget_bytes());
    return decode_fitted(path, own);
}

Result<DecodedImage> decode_fitted(const std::filesystem::path& path, MemoryBudget& budget) {
    return fitted_from([&] { return open_row_source(path); }, budget);
}

Result<DecodedImage> decode_fitted(const PictureBytes& picture, ImageFormat format, MemoryBudget& budget) {
    return fitted_from([&] { return open_row_source(picture, format); }, budget);
}

}  // namespace tamsorel
