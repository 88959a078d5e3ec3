#pragma once
// The image decoders of the thumbnail road. The format comes from the file's extension alone;
// the content is never sniffed. Each decoder yields the first frame or page in its own pixel
// format and refuses, before allocating pixels, any image whose buffer would pass the decode
// limit. Errors are "サムネイル生成に失敗: {}" with the decoder's text.

#include "thumbnail/decoded_image.h"

#include <filesystem>
#include <string_view>

namespace tamsorel {

enum class ImageFormat { Png, Jpeg, Gif, WebP, Tiff, Bmp };

// png/apng, jpg/jpeg/jfif, gif, webp, tif/tiff, bmp (ASCII case ignored); nothing else.
std::optional<ImageFormat> image_format_for_extension(std::string_view ext);

// Decodes `path` with the decoder chosen by its extension.
Result<DecodedImage> decode_image(const std::filesystem::path& path);

// Decodes `path` and box-resizes it to fit_thumbnail_size of its size: the same pixels as
// resize_box on decode_image's result (JPEG, WebP and TIFF rows go straight into the resize),
// except that a picture with transparency is resized with its colours weighted by their alpha.
Result<DecodedImage> decode_fitted(const std::filesystem::path& path);

Result<DecodedImage> decode_png(const std::filesystem::path& path);
Result<DecodedImage> decode_jpeg(const std::filesystem::path& path);
Result<DecodedImage> decode_jpeg_fitted(const std::filesystem::path& path);
Result<DecodedImage> decode_gif(const std::filesystem::path& path);
Result<DecodedImage> decode_webp(const std::filesystem::path& path);
Result<DecodedImage> decode_webp_fitted(const std::filesystem::path& path);
Result<DecodedImage> decode_tiff(const std::filesystem::path& path);
Result<DecodedImage> decode_tiff_fitted(const std::filesystem::path& path);
Result<DecodedImage> decode_bmp(const std::filesystem::path& path);

}  // namespace tamsorel
