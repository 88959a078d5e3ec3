/*
 * Checks an image's width × height × pixel size against the decode limit and allocates an
 * uninitialised pixel buffer of that size, so a refused size or a failed allocation comes back as
 * a thumbnail error rather than an exception.
 */
#include "thumbnail/decoded_image.h"

#include <new>

namespace tamsorel {

AppError thumbnail_failure(const std::string& text) { return AppError::library("サムネイル生成に失敗: " + text); }

Result<size_t> checked_buffer_size(uint64_t width, uint64_t height, uint64_t bytes_per_pixel) {
    if (width == 0 || height == 0) return thumbnail_failure("画像の幅または高さが 0 です");
    // Each factor is checked against the limit first, so the products cannot overflow.
    const uint64_t too_large = kDecodeLimitBytes + 1;
    // The || tests stop at the first true one, so width × height is only formed once both factors
    // are known small; 8192×8192 at 8 bytes per pixel is exactly 536870912 and passes.
    if (width > too_large || height > too_large || bytes_per_pixel > too_large ||
        width * height > too_large || width * height * bytes_per_pixel > kDecodeLimitBytes) {
        return thumbnail_failure("画像が大きすぎます (" + std::to_string(width) + "×" + std::to_string(height) +
                                 ", 展開後 512 MiB を超えます)");
    }
    return static_cast<size_t>(width * height * bytes_per_pixel);
}

Result<DecodedImage> allocate_image(uint64_t width, uint64_t height, uint8_t channels, SampleType type) {
    TAM_ASSIGN(size_t bytes, checked_buffer_size(width, height, channels * sample_bytes(type)));
    DecodedImage img;
    img.width = static_cast<uint32_t>(width);
    img.height = static_cast<uint32_t>(height);
    img.channels = channels;
    img.type = type;
    try {
        img.data = PixelBuffer(bytes);
    } catch (const std::bad_alloc&) {
        return thumbnail_failure("画像のメモリを確保できません");
    }
    return img;
}

}  // namespace tamsorel
