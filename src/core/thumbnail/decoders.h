#pragma once
// The image decoders of the thumbnail road. The format comes from the file's extension alone;
// the content is never sniffed. Each decoder yields the first frame or page in its own pixel
// format and refuses, before allocating pixels, any image whose buffer would pass the decode
// limit, or whose decode needs more memory than the whole thumbnail budget. Errors are
// "サムネイル生成に失敗: {}" with the decoder's text.

#include "thumbnail/row_source.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace tamsorel {

class MemoryBudget;

enum class ImageFormat { Png, Jpeg, Gif, WebP, Tiff, Bmp };

// png/apng, jpg/jpeg/jfif, gif, webp, tif/tiff, bmp (ASCII case ignored); nothing else.
std::optional<ImageFormat> image_format_for_extension(std::string_view ext);
// The format of the picture a path names, from its extension; no decoder for it is the error.
Result<ImageFormat> image_format_of(const std::filesystem::path& path);

// Opens `path` with the decoder chosen by its extension and reads its header.
Result<RowSourcePtr> open_row_source(const std::filesystem::path& path);
// The same on a picture already open, which the caller keeps readable while the decoder lives.
Result<RowSourcePtr> open_row_source(const PictureBytes& picture, ImageFormat format);

// The whole picture, its rows top to bottom. The decode's memory is reserved from `budget`,
// shared with the decodes running beside it; without one, from a budget of the default size
// of its own (a caller that decodes one picture at a time).
Result<DecodedImage> decode_image(const std::filesystem::path& path, MemoryBudget& budget);
Result<DecodedImage> decode_image(const std::filesystem::path& path);

// The picture box-resized to fit_thumbnail_size of its size, its rows read straight into the
// resize: the same pixels as resize_box on decode_image's result, except that a picture with
// transparency is resized with its colours weighted by their alpha.
// Its memory is reserved as decode_image's is.
Result<DecodedImage> decode_fitted(const std::filesystem::path& path, MemoryBudget& budget);
Result<DecodedImage> decode_fitted(const std::filesystem::path& path);
// The same of a picture already open, in the format its name gives.
Result<DecodedImage> decode_fitted(const PictureBytes& picture, ImageFormat format, MemoryBudget& budget);

}  // namespace tamsorel
