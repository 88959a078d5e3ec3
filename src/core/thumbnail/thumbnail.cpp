#include "thumbnail/thumbnail.h"

#include "metadata/exif.h"
#include "thumbnail/decoders.h"
#include "thumbnail/pdf_render.h"
#include "thumbnail/rgba_image.h"
#include "thumbnail/source_file.h"
#include "thumbnail/thumbnail_file.h"
#include "thumbnail/webp_encode.h"

#include <exception>
#include <new>

namespace tamsorel {
namespace {

Result<RgbaImage> image_thumbnail(const std::filesystem::path& source) {
    TAM_ASSIGN(DecodedImage resized, decode_fitted(source));
    // The turn comes after the resize (and after the 8-bit conversion, which commutes with it).
    RgbaImage rgba = to_rgba8(resized);
    const auto orientation = read_exif_orientation(source);
    return apply_orientation(std::move(rgba), orientation.value_or(1));
}

Status generate(const std::filesystem::path& source, const std::filesystem::path& target) {
    Result<RgbaImage> picture =
        source_extension(source) == "pdf" ? render_pdf_page(source) : image_thumbnail(source);
    if (!picture) return std::move(picture).error();
    TAM_ASSIGN(WebPBytes bytes, encode_webp(*picture));
    return write_thumbnail_file(target, bytes.data(), bytes.size());
}

}  // namespace

Status generate_thumbnail(const std::filesystem::path& source, const std::filesystem::path& target) {
    try {
        return generate(source, target);
    } catch (const std::bad_alloc&) {
        return AppError::library("サムネイル生成に失敗: メモリを確保できません");
    } catch (const std::exception& e) {
        return AppError::library(std::string("サムネイル生成に失敗: ") + e.what());
    }
}

}  // namespace tamsorel
