// WebP through libwebp: a still picture as RGB or RGBA (as it has alpha or not); an animation
// as its first frame on the full canvas, RGBA.

#include "thumbnail/decoders.h"
#include "thumbnail/source_file.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

namespace tamsorel {
namespace {

std::string status_text(VP8StatusCode s) {
    switch (s) {
    case VP8_STATUS_OUT_OF_MEMORY: return "メモリ不足";
    case VP8_STATUS_INVALID_PARAM: return "不正な引数";
    case VP8_STATUS_BITSTREAM_ERROR: return "ビットストリームが壊れています";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "対応していない機能です";
    case VP8_STATUS_SUSPENDED: return "中断されました";
    case VP8_STATUS_USER_ABORT: return "中止されました";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "データが足りません";
    default: return "デコードに失敗しました";
    }
}

struct AnimDecoderDelete {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

Result<DecodedImage> decode_animation(const FileBytes& file, uint32_t canvas_w, uint32_t canvas_h) {
    // The decoder keeps the canvas (and a copy of it) while it works, so both count.
    TAM_TRY(checked_buffer_size(canvas_w, canvas_h, 8));
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return thumbnail_failure("WebP: デコーダを初期化できません");
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    WebPData data{file.data(), file.size()};
    std::unique_ptr<WebPAnimDecoder, AnimDecoderDelete> dec(WebPAnimDecoderNew(&data, &options));
    if (!dec) return thumbnail_failure("WebP: アニメーションを読めません");
    WebPAnimInfo info;
    if (!WebPAnimDecoderGetInfo(dec.get(), &info)) return thumbnail_failure("WebP: アニメーションを読めません");
    uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp) || !frame) {
        return thumbnail_failure("WebP: 最初のフレームを読めません");
    }
    TAM_ASSIGN(DecodedImage img, allocate_image(info.canvas_width, info.canvas_height, 4, SampleType::U8));
    std::memcpy(img.data.data(), frame, img.data.size());
    return img;
}

}  // namespace

Result<DecodedImage> decode_webp(const std::filesystem::path& path) {
    TAM_ASSIGN(FileBytes file, read_source_file(path));
    WebPBitstreamFeatures features;
    VP8StatusCode status = WebPGetFeatures(file.data(), file.size(), &features);
    if (status != VP8_STATUS_OK) return thumbnail_failure("WebP: " + status_text(status));
    if (features.width <= 0 || features.height <= 0) return thumbnail_failure("WebP: 大きさが不正です");
    if (features.has_animation) return decode_animation(file, uint32_t(features.width), uint32_t(features.height));

    const uint8_t channels = features.has_alpha ? 4 : 3;
    TAM_ASSIGN(DecodedImage img, allocate_image(uint32_t(features.width), uint32_t(features.height), channels,
                                                SampleType::U8));
    const int stride = int(img.row_bytes());
    uint8_t* out = channels == 4
                       ? WebPDecodeRGBAInto(file.data(), file.size(), img.data.data(), img.data.size(), stride)
                       : WebPDecodeRGBInto(file.data(), file.size(), img.data.data(), img.data.size(), stride);
    if (!out) return thumbnail_failure("WebP: デコードに失敗しました");
    return img;
}

}  // namespace tamsorel
