#include "thumbnail/decoders.h"

#include "thumbnail/fitted_resize.h"
#include "thumbnail/source_file.h"
#include "util/ascii.h"

#include <new>

namespace tamsorel {

std::optional<ImageFormat> image_format_for_extension(std::string_view ext) {
    const std::string e = ascii_lower(ext);
    if (e == "png" || e == "apng") return ImageFormat::Png;
    if (e == "jpg" || e == "jpeg" || e == "jfif") return ImageFormat::Jpeg;
    if (e == "gif") return ImageFormat::Gif;
    if (e == "webp") return ImageFormat::WebP;
    if (e == "tif" || e == "tiff") return ImageFormat::Tiff;
    if (e == "bmp") return ImageFormat::Bmp;
    return std::nullopt;
}

namespace {

Result<ImageFormat> format_of(const std::filesystem::path& path) {
    const std::string ext = source_extension(path);
    auto format = image_format_for_extension(ext);
    if (!format) {
        if (ext.empty()) return thumbnail_failure("拡張子がないため画像形式を判定できません");
        bool printable = ext.size() <= 32;
        for (unsigned char c : ext) printable = printable && c >= 0x20 && c < 0x7f;
        return thumbnail_failure(printable ? "対応していない画像形式です (" + ext + ")"
                                           : std::string("対応していない画像形式です"));
    }
    return *format;
}

}  // namespace

Result<DecodedImage> decode_image(const std::filesystem::path& path) {
    TAM_ASSIGN(ImageFormat format, format_of(path));
    try {
        switch (format) {
        case ImageFormat::Png: return decode_png(path);
        case ImageFormat::Jpeg: return decode_jpeg(path);
        case ImageFormat::Gif: return decode_gif(path);
        case ImageFormat::WebP: return decode_webp(path);
        case ImageFormat::Tiff: return decode_tiff(path);
        case ImageFormat::Bmp: return decode_bmp(path);
        }
    } catch (const std::bad_alloc&) {
        return thumbnail_failure("画像のメモリを確保できません");
    }
    return thumbnail_failure("対応していない画像形式です");
}

Result<DecodedImage> decode_fitted(const std::filesystem::path& path) {
    TAM_ASSIGN(ImageFormat format, format_of(path));
    try {
        switch (format) {
        case ImageFormat::Jpeg: return decode_jpeg_fitted(path);
        case ImageFormat::WebP: return decode_webp_fitted(path);
        case ImageFormat::Tiff: return decode_tiff_fitted(path);
        default: break;
        }
        TAM_ASSIGN(DecodedImage decoded, decode_image(path));
        return fit_decoded(std::move(decoded));
    } catch (const std::bad_alloc&) {
        return thumbnail_failure("画像のメモリを確保できません");
    }
}

}  // namespace tamsorel
