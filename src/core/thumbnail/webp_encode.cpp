/*
 * Encodes an RgbaImage as lossy WebP into memory with libwebp and returns the result as a
 * WebPBytes that frees it with WebPFree. encode_webp sets up the config and the picture, checks
 * the image's size, imports the pixels, then encodes through libwebp's memory writer. Every
 * failure becomes an AppError::library, whose text comes from encoding_error_text.
 */
#include "thumbnail/webp_encode.h"

#include <webp/encode.h>

#include <string>

namespace tamsorel {
namespace {

AppError encode_failure(const std::string& text) { return AppError::library("WebP エンコードに失敗: " + text); }

std::string encoding_error_text(WebPEncodingError e) {
    switch (e) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY: return "メモリ不足";
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY: return "出力バッファのメモリ不足";
    case VP8_ENC_ERROR_NULL_PARAMETER: return "引数がありません";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION: return "設定が不正です";
    case VP8_ENC_ERROR_BAD_DIMENSION: return "画像の大きさが WebP の上限を超えています";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW: return "パーティション 0 があふれました";
    case VP8_ENC_ERROR_PARTITION_OVERFLOW: return "パーティションがあふれました";
    case VP8_ENC_ERROR_BAD_WRITE: return "書き出しに失敗しました";
    case VP8_ENC_ERROR_FILE_TOO_BIG: return "ファイルが大きすぎます";
    case VP8_ENC_ERROR_USER_ABORT: return "中止されました";
    // Any code without a case here is shown by its number.
    default: return "エラー " + std::to_string(int(e));
    }
}

}  // namespace

// This is the deleter of WebPBytes; the buffer came from libwebp's memory writer, so libwebp
// releases it.
void WebPBytes::Free::operator()(uint8_t* p) const { WebPFree(p); }

Result<WebPBytes> encode_webp(const RgbaImage& img) {
    WebPConfig config;
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 75.0f)) return encode_failure("設定を初期化できません");
    config.lossless = 0;
    config.quality = 80.0f;
    config.alpha_compression = 1;

    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return encode_failure("ピクチャを初期化できません");
    picture.use_argb = 1;
    picture.width = int(img.width);
    picture.height = int(img.height);
    // The picture's pixel buffers are freed on every return below, the failure returns after the
    // import included.
    struct PictureFree {
        WebPPicture* p;
        ~PictureFree() { WebPPictureFree(p); }
    } picture_free{&picture};
    // The size is checked before the import, so an empty or oversized image is refused with the
    // bad-dimension text and no pixels are allocated.
    if (img.width == 0 || img.height == 0 || img.width > WEBP_MAX_DIMENSION || img.height > WEBP_MAX_DIMENSION) {
        return encode_failure(encoding_error_text(VP8_ENC_ERROR_BAD_DIMENSION));
    }
    // Rows are read packed at four bytes a pixel: a 100-pixel-wide image has a stride of 400
    // bytes.
    if (!WebPPictureImportRGBA(&picture, img.rgba.data(), int(img.width * 4))) {
        return encode_failure(encoding_error_text(picture.error_code));
    }
    if (!WebPValidateConfig(&config)) return encode_failure(encoding_error_text(VP8_ENC_ERROR_INVALID_CONFIGURATION));

    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const int ok = WebPEncode(&config, &picture);
    WebPBytes bytes(writer.mem, writer.size);  // owns the memory from here on, success or not
    if (!ok) return encode_failure(encoding_error_text(picture.error_code));
    return bytes;
}

}  // namespace tamsorel
